import { useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { useFmt, useT } from "../../i18n/I18nProvider";
import { STORAGE, clearSession, isDesktopApp, readStorage, serverUrl, serviceKey } from "../../lib/api/core";
import { getIngestStatus } from "../../recording/api";
import { getOnboardingStatus, getSyncStatusAll } from "../api";
import { notificationService } from "../../shell/services";
import { activeSyncs, type SyncEntry } from "../chips";
import { usePoll } from "../../lib/usePoll";
import { btnPrimary, linkCls } from "../step";

async function notifyReady(title: string, body: string): Promise<void> {
  try {
    if (isDesktopApp) {
      let ok = await notificationService.isPermissionGranted();
      if (!ok) ok = (await notificationService.requestPermission()) === "granted";
      if (ok) await notificationService.notify({ title, body });
      return;
    }
    if (typeof Notification === "undefined") return;
    let perm = Notification.permission;
    if (perm === "default") perm = await Notification.requestPermission();
    if (perm === "granted") new Notification(title, { body });
  } catch {
    /* ignored */
  }
}

export function WaitingStep({ email: knownEmail, onSubmit }: { email: string; onSubmit: (email: string) => void }) {
  const tr = useT();
  const fmt = useFmt();
  const email = knownEmail || readStorage(STORAGE.userId) || "";
  const [syncs, setSyncs] = useState<SyncEntry[]>([]);
  const [ingestRunning, setIngestRunning] = useState(false);
  const [pollFailed, setPollFailed] = useState(false);
  const [ready, setReady] = useState(false);
  const notified = useRef(false);

  // Each poll waits for its last answer before it asks again.
  usePoll(async (alive) => {
    const [sync, ingest] = await Promise.all([
      getSyncStatusAll().catch(() => null),
      getIngestStatus().catch(() => null),
    ]);
    if (!alive()) return;
    // A failed poll keeps the rows of the last one that answered.
    if (sync && !sync.failed) setSyncs(activeSyncs(sync.active));
    if (ingest && !ingest.failed) setIngestRunning(Boolean(ingest.running));
    setPollFailed(!sync || !!sync.failed || !ingest || !!ingest.failed);
  }, 2000);
  usePoll(
    async (alive) => {
      const s = await getOnboardingStatus(email);
      if (alive() && s?.onboarding_state === "done") setReady(true);
    },
    3000,
    email,
  );

  useEffect(() => {
    if (!ready || notified.current) return;
    notified.current = true;
    void fetch(serverUrl + "/onboarding/notify-done", {
      method: "POST",
      headers: { Authorization: `Bearer ${serviceKey()}`, "X-User-Id": email, "Content-Type": "application/json" },
    }).catch(() => {});
    void notifyReady(tr("page.onboarding.wait.readyTitle"), tr("page.onboarding.wait.notifyBody"));
  }, [ready, email, tr]);

  return (
    <div className="flex flex-col animate-fade-in" data-testid="waiting" data-ready={ready ? "1" : "0"}>
      <h1 className="font-display text-3xl">
        {ready ? tr("page.onboarding.wait.readyTitle") : tr("page.onboarding.wait.preparingTitle")}
      </h1>
      <p className="mt-2 text-muted">
        {ready ? tr("page.onboarding.wait.doneMailPrefix") : tr("page.onboarding.wait.busyMailPrefix")}{" "}
        <strong className="text-foreground">{email}</strong>
        {ready ? tr("page.onboarding.wait.doneMailSuffix") : tr("page.onboarding.wait.busyMailSuffix")}
      </p>
      {ready ? (
        <button
          type="button"
          className={`${btnPrimary} mt-8 self-start`}
          onClick={() => email.trim() && onSubmit(email)}
          data-testid="waiting-start"
        >
          {tr("page.onboarding.intro.getStarted")}
        </button>
      ) : (
        <>
          <div className="mt-8 flex flex-col gap-3">
            {syncs.length > 0 || ingestRunning ? (
              syncs.map((s) => <SyncRow key={rowKey(s.account_id ?? s.kind)} s={s} fmt={fmt} />)
            ) : (
              <div className="flex items-center gap-2 text-sm text-muted">
                <Loader2 size={14} className="animate-spin" />
                {tr("page.onboarding.wait.preparing")}
              </div>
            )}
            {pollFailed && (
              <p role="status" className="text-xs text-muted" data-testid="waiting-poll-failed">
                {tr("page.onboarding.wait.pollFailed")}
              </p>
            )}
          </div>
          <button
            type="button"
            className={`${linkCls} mt-8 self-start`}
            onClick={() => {
              clearSession();
              window.location.reload();
            }}
          >
            {tr("page.onboarding.wait.cancelSignOut")}
          </button>
        </>
      )}
    </div>
  );
}

/** A row's key from the server's id or kind (a value of another type gives none). */
const rowKey = (v: unknown) => (typeof v === "string" || typeof v === "number" ? v : undefined);

function SyncRow({ s, fmt }: { s: SyncEntry; fmt: ReturnType<typeof useFmt> }) {
  const tr = useT();
  const module = typeof s.current_module === "string" ? s.current_module : "";
  if (s.kind === "user_ingest") {
    const sep = module.indexOf(" · ");
    const label = sep >= 0 ? module.slice(0, sep) : tr("page.onboarding.wait.indexingLabel");
    const name = sep >= 0 ? module.slice(sep + 3) : module;
    const done = Number(s.items_done ?? 0);
    const est = s.items_total_estimate;
    const pct = typeof est === "number" && est > 0 ? Math.min(100, Math.round((done / est) * 100)) : null;
    return (
      <div className="rounded-xl border border-border bg-white/80 p-3">
        <div className="flex justify-between text-sm">
          <span className="font-medium">{label}</span>
          <span className="text-muted">
            {fmt.num(done)}
            {est !== undefined && est !== null ? ` / ${fmt.num(Number(est))}` : ""}
          </span>
        </div>
        <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-surface-3">
          {pct !== null ? (
            <div className="h-full rounded-full bg-accent" style={{ width: `${pct}%` }} />
          ) : (
            <div className="indeterminate-bar h-full rounded-full bg-accent" />
          )}
        </div>
        <p className="mt-1 text-xs text-muted">{tr("page.onboarding.wait.indexing", { name })}</p>
      </div>
    );
  }
  const label = s.kind === "m365" ? "Microsoft 365" : String(s.kind ?? "");
  const count = ["messages_added", "files_added", "pages_added", "records_added"].reduce(
    (n, k) => n + Number(s[k] ?? 0),
    0,
  );
  const mod = module.trim();
  return (
    <div className="rounded-xl border border-border bg-white/80 p-3">
      <div className="flex justify-between text-sm">
        <span className="font-medium">{label}</span>
        <span className="text-muted">{tr("page.onboarding.wait.collected", { count: fmt.num(count) })}</span>
      </div>
      <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-surface-3">
        <div className="indeterminate-bar h-full rounded-full bg-accent" />
      </div>
      {mod ? <p className="mt-1 text-xs text-muted">{tr("page.onboarding.wait.loading", { name: mod })}</p> : null}
    </div>
  );
}
