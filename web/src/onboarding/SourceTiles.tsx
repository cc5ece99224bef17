import { useEffect, useRef, useState } from "react";
import { Check, Loader2, Plus } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { errorMessage } from "../lib/api/core";
import { listAccounts, startConnect } from "../account/api";
import { closeContext, openAuthPage, openBlankContext } from "../account/connectFlow";
import { usePoll } from "../lib/usePoll";
import { btnPrimary } from "./step";

const SOURCES = [
  { id: "m365", name: "Microsoft 365", logo: "/apps/outlook.png" },
  { id: "gdrive", name: "Google Drive", logo: "/apps/gdrive.png" },
  { id: "notion", name: "Notion", logo: "/apps/notion.png" },
];

export function SourceTiles({ onFinish }: { onFinish: () => void }) {
  const tr = useT();
  const [connected, setConnected] = useState<Set<string>>(new Set());
  const [pending, setPending] = useState<string | null>(null);
  const [error, setError] = useState("");
  const pendingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // One look at the accounts at a time: a hanging server holds one request, never a pile of them.
  const accountsPoll = usePoll(async (alive) => {
    const accounts = await listAccounts();
    if (alive())
      setConnected(new Set(accounts.map((a) => a?.kind).filter((k): k is string => typeof k === "string" && k !== "")));
  }, 1200);

  useEffect(() => {
    const onFocus = () => accountsPoll.now();
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onFocus);
      if (pendingTimer.current) clearTimeout(pendingTimer.current);
    };
  }, [accountsPoll]);

  useEffect(() => {
    if (pending && connected.has(pending)) setPending(null);
  }, [connected, pending]);

  const connect = async (id: string) => {
    if (connected.has(id) || pending) return;
    setPending(id);
    setError("");
    if (pendingTimer.current) clearTimeout(pendingTimer.current);
    pendingTimer.current = setTimeout(() => setPending((p) => (p === id ? null : p)), 120_000);
    // An empty context first (not blocked as a pop-up); its opener is cleared at once.
    const popup = openBlankContext();
    const fail = (msg: string) => {
      closeContext(popup);
      setError(msg);
      setPending(null);
    };
    try {
      const r = await startConnect(id);
      if (r?.error || !r?.auth_url) {
        fail(r?.error || tr("page.onboarding.apps.oauthUrlFailed"));
        return;
      }
      await openAuthPage(r.auth_url, popup);
    } catch (e) {
      fail(errorMessage(e));
    }
  };

  const count = SOURCES.filter((s) => connected.has(s.id)).length;
  return (
    <div className="mt-8">
      <div className="grid grid-cols-2 gap-3">
        {SOURCES.map((s) => {
          const isOn = connected.has(s.id);
          return (
            <button
              key={s.id}
              type="button"
              data-testid={`tile-${s.id}`}
              onClick={() => void connect(s.id)}
              className="flex items-center gap-3 rounded-2xl border border-border bg-white/80 p-4 text-left hover:border-muted-2"
            >
              <img src={s.logo} alt="" className="h-8 w-8" />
              <span className="flex-1 text-sm font-medium">{s.name}</span>
              <span
                className={`flex h-6 w-6 items-center justify-center rounded-full ${isOn ? "bg-emerald-500 text-white" : "bg-surface-2 text-muted"}`}
              >
                {isOn ? (
                  <Check size={14} />
                ) : pending === s.id ? (
                  <Loader2 size={14} className="animate-spin" />
                ) : (
                  <Plus size={14} />
                )}
              </span>
            </button>
          );
        })}
      </div>
      {error ? (
        <p className="mt-3 text-sm text-red-600" role="alert">
          {error}
        </p>
      ) : null}
      <button
        type="button"
        className={`${btnPrimary} mt-6`}
        disabled={count === 0}
        onClick={onFinish}
        data-testid="apps-finish"
      >
        {count === 0
          ? tr("page.onboarding.apps.connectAtLeastOne")
          : tr("page.onboarding.apps.doneConnected", { count })}
      </button>
    </div>
  );
}
