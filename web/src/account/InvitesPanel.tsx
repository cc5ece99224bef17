// The invites panel: the user's invite codes for the private beta, who redeemed
// them, what an invitee starts with, and sharing a code.
import { useCallback, useEffect, useRef, useState } from "react";
import { Check, Loader2, Mail, Plus, Share2 } from "lucide-react";
import { clearSession, createInviteCode, getMyInvites, getUserId, setInviteMode } from "../lib/api";
import { showToast } from "../toast/toast";
import { useT } from "../i18n/I18nProvider";
import { PanelFrame } from "./PanelFrame";

export interface InvitesPanelProps {
  open: boolean;
  onClose: () => void;
}

export type InviteMode = "own" | "workspace";

export interface InviteCode {
  code: string;
  status: string;
  mode: InviteMode | string;
  consumed_by: string | null;
}

const env = import.meta.env as Record<string, string | undefined>;
/** The maker's download page for the desktop application, named in the share text (a build setting). */
export const DOWNLOAD_PAGE_URL = (env.VITE_DOWNLOAD_PAGE_URL ?? "").trim() || "https://marlix.app/download";

const COPIED_MS = 1500;

function asCodes(list: unknown): InviteCode[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((c) => c && typeof c === "object" && typeof (c as InviteCode).code === "string")
    .map((c) => {
      const x = c as Partial<InviteCode>;
      return {
        code: String(x.code),
        status: typeof x.status === "string" ? x.status : "unused",
        mode: x.mode === "workspace" ? "workspace" : "own",
        consumed_by: typeof x.consumed_by === "string" && x.consumed_by.trim() !== "" ? x.consumed_by : null,
      };
    });
}

interface Overview {
  codes: InviteCode[];
  unused: number;
  unlimited: boolean;
}

/** The overview, "signedOut" when the session was refused, or null when it could not be read. */
async function loadOverview(): Promise<Overview | "signedOut" | null> {
  try {
    const r = await getMyInvites();
    if (r.signedOut) return "signedOut";
    if (!r.ok) return null;
    return { codes: asCodes(r.codes), unused: Number(r.unused) || 0, unlimited: r.unlimited === true };
  } catch {
    return null;
  }
}

export function InvitesPanel({ open, onClose }: InvitesPanelProps) {
  const tr = useT();
  const [loading, setLoading] = useState(false);
  const [relogin, setRelogin] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const known = useRef(false); // codes have been read once
  const [codes, setCodes] = useState<InviteCode[]>([]);
  const [unused, setUnused] = useState(0);
  const [unlimited, setUnlimited] = useState(false);
  const [creating, setCreating] = useState(false);
  const creatingRef = useRef(false);
  const [saving, setSaving] = useState<Set<string>>(() => new Set());
  const [copied, setCopied] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  /** Shows an overview that was read; anything else leaves what is shown. */
  const applyOverview = useCallback((o: Overview | "signedOut" | null) => {
    if (!o || o === "signedOut") return;
    known.current = true;
    setCodes(o.codes);
    setUnused(o.unused);
    setUnlimited(o.unlimited);
  }, []);

  // Each opening reads the codes again; a read that fails keeps what was read last and says so.
  const [reads, setReads] = useState(0);
  useEffect(() => {
    if (!open) return;
    // An answer that arrives after the panel closed or opened again is dropped.
    let current = true;
    setRelogin(false);
    setLoadFailed(false);
    setLoading(!known.current);
    void loadOverview().then((o) => {
      if (!current) return;
      setLoading(false);
      if (o === "signedOut") {
        setRelogin(true);
        setCodes([]);
        return;
      }
      if (!o) setLoadFailed(true);
      else applyOverview(o);
    });
    return () => {
      current = false;
    };
  }, [open, reads, applyOverview]);

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const create = useCallback(async () => {
    if (creatingRef.current) return;
    creatingRef.current = true;
    setCreating(true);
    try {
      const r = await createInviteCode();
      if (r.ok) {
        applyOverview(await loadOverview());
        showToast({ kind: "success", text: "Neuer Code erstellt" });
      } else showToast({ kind: "info", text: r.error || "Erstellen fehlgeschlagen" });
    } finally {
      creatingRef.current = false;
      setCreating(false);
    }
  }, [applyOverview]);

  const share = useCallback(
    async (code: string) => {
      try {
        await navigator.clipboard.writeText(tr("panels.invites.shareText", { url: DOWNLOAD_PAGE_URL, code }));
      } catch {
        showToast({ kind: "info", text: "Kopieren fehlgeschlagen" });
        return;
      }
      setCopied(code);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
      showToast({ kind: "success", text: "Einladung kopiert" });
    },
    [tr],
  );

  const chooseMode = useCallback(
    async (code: string, mode: InviteMode) => {
      setSaving((s) => new Set(s).add(code));
      setCodes((list) => list.map((c) => (c.code === code ? { ...c, mode } : c)));
      const r = await setInviteMode(code, mode);
      setSaving((s) => {
        const next = new Set(s);
        next.delete(code);
        return next;
      });
      if (!r.ok) {
        showToast({ kind: "info", text: r.error || "Speichern fehlgeschlagen" });
        // Show what the server holds again.
        applyOverview(await loadOverview());
      }
    },
    [applyOverview],
  );

  if (!open) return null;

  const domain = (getUserId() ?? "").split("@")[1]?.trim() ?? "";
  const heading =
    loading || relogin || unlimited || !known.current
      ? tr("panels.invites.titleDefault")
      : unused > 0
        ? tr("panels.invites.youHave", { count: unused })
        : tr("panels.invites.noneLeft");
  const sub =
    loading || !known.current
      ? tr("panels.invites.subDefault")
      : unlimited
        ? domain
          ? tr("panels.invites.unlimitedDomain", { domain })
          : tr("panels.invites.unlimited")
        : unused > 0
          ? tr("panels.invites.subHasInvites")
          : tr("panels.invites.allTaken");

  return (
    <PanelFrame
      testId="invites-panel"
      icon={<Mail size={16} />}
      title={tr("panels.invites.headerTitle")}
      onClose={onClose}
    >
      <h1 className="text-xl font-semibold" data-testid="invites-heading">
        {heading}
      </h1>
      {!relogin && (
        <p className="mt-1 text-sm text-muted" data-testid="invites-sub">
          {sub}
        </p>
      )}
      {loading && (
        <div className="mt-6 flex justify-center text-muted">
          <Loader2 size={18} className="animate-spin motion-reduce:animate-none" aria-hidden />
        </div>
      )}
      {relogin && (
        <div
          className="mt-6 rounded-xl border border-amber-200 bg-amber-50 p-4 text-sm text-amber-900"
          data-testid="invites-relogin"
        >
          <p className="font-semibold">{tr("panels.invites.reloginTitle")}</p>
          <p className="mt-1">{tr("panels.invites.reloginBody")}</p>
          <button
            type="button"
            onClick={() => {
              clearSession();
              window.location.assign("/");
            }}
            className="mt-3 rounded-lg bg-amber-700 px-3 py-1.5 font-medium text-white hover:bg-amber-800"
          >
            {tr("panels.invites.reloginCta")}
          </button>
        </div>
      )}
      {loadFailed && (
        <div
          className="mt-6 flex items-center justify-between gap-3 rounded-xl border border-border bg-surface-2 p-4 text-sm"
          role="alert"
          data-testid="invites-load-failed"
        >
          <p>{tr(known.current ? "panels.invites.refreshFailed" : "panels.invites.loadFailed")}</p>
          <button
            type="button"
            onClick={() => setReads((n) => n + 1)}
            className="shrink-0 rounded-lg border border-border px-3 py-1.5 font-medium hover:bg-surface-3"
            data-testid="invites-retry"
          >
            {tr("common.retry")}
          </button>
        </div>
      )}
      {!loading && !relogin && unlimited && (
        <button
          type="button"
          onClick={() => void create()}
          aria-busy={creating}
          className="mt-6 flex w-full items-center justify-center gap-2 rounded-xl border border-dashed border-border px-3 py-3 text-sm text-muted hover:bg-surface-2"
          data-testid="invites-create"
        >
          {creating ? (
            <Loader2 size={14} className="animate-spin motion-reduce:animate-none" aria-hidden />
          ) : (
            <Plus size={14} aria-hidden />
          )}
          {creating ? tr("panels.invites.creating") : tr("panels.invites.createCode")}
        </button>
      )}
      <ul className="mt-6 flex flex-col gap-3">
        {codes.map((c) =>
          c.status !== "unused" ? (
            <li
              key={c.code}
              className="flex items-center gap-3 rounded-xl bg-surface-2 px-4 py-3 text-sm"
              data-testid={`invite-${c.code}`}
            >
              <span className="flex h-7 w-7 items-center justify-center rounded-full bg-surface-3 text-xs font-semibold">
                {(Array.from(c.consumed_by ?? "")[0] ?? "?").toUpperCase()}
              </span>
              <span className="font-mono tracking-widest text-muted line-through">{c.code}</span>
              <span className="flex-1 text-muted">
                {tr("panels.invites.redeemedBy", { who: c.consumed_by ?? tr("panels.invites.someone") })}
              </span>
              <Check size={14} className="text-emerald-600" aria-hidden />
            </li>
          ) : (
            <li key={c.code} className="rounded-xl border border-border p-4" data-testid={`invite-${c.code}`}>
              <div className="flex items-center gap-3">
                <span className="flex-1 font-mono text-lg tracking-[0.2em]">{c.code}</span>
                <button
                  type="button"
                  onClick={() => void share(c.code)}
                  className="inline-flex items-center gap-1.5 rounded-lg bg-foreground px-3 py-1.5 text-xs font-medium text-surface"
                  data-testid={`invite-share-${c.code}`}
                >
                  {copied === c.code ? <Check size={12} aria-hidden /> : <Share2 size={12} aria-hidden />}
                  {copied === c.code ? tr("panels.invites.copied") : tr("panels.invites.share")}
                </button>
              </div>
              <fieldset className="mt-3 grid gap-2 sm:grid-cols-2" disabled={saving.has(c.code)}>
                {(
                  [
                    ["own", "panels.invites.ownAccount", "panels.invites.ownAccountHint"],
                    ["workspace", "panels.invites.joinWorkspace", "panels.invites.joinWorkspaceHint"],
                  ] as const
                ).map(([mode, label, hint]) => (
                  <label
                    key={mode}
                    className="flex cursor-pointer gap-2 rounded-lg border border-border p-2 text-sm has-[:checked]:border-accent has-[:checked]:bg-accent-soft"
                  >
                    <input
                      type="radio"
                      name={`mode-${c.code}`}
                      value={mode}
                      checked={c.mode === mode}
                      onChange={() => void chooseMode(c.code, mode)}
                      className="mt-0.5"
                      data-testid={`invite-mode-${c.code}-${mode}`}
                    />
                    <span>
                      <span className="block font-medium">{tr(label)}</span>
                      <span className="block text-xs text-muted">{tr(hint)}</span>
                    </span>
                  </label>
                ))}
              </fieldset>
            </li>
          ),
        )}
      </ul>
    </PanelFrame>
  );
}
