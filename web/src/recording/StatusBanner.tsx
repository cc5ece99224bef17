// The header slot of the widget column: asks for a new sign-in at an outside
// service, for a reconnection with more permissions, or for a new upload attempt
// of recordings that could not be uploaded; notices a server down for maintenance.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { AlertTriangle, Loader2, RefreshCw, ShieldCheck, UploadCloud, X } from "lucide-react";
import { errorMessage, getServerUrl, getUserId, isDesktopApp, openExternal } from "../lib/api";
import { recListFailed, recRetryUpload } from "./native";
import { getHealth } from "../lib/api/server";
import { listAccounts, startConnect } from "../account/api";
import { STORAGE } from "../lib/api/core";
import { listenAll } from "../shell/bridge";
import { hideToast, showToast } from "../toast/toast";
import { t } from "../i18n/I18nDictionary";
import { useT } from "../i18n/I18nProvider";
import { asAccounts, serviceName, type Account } from "../account/accounts";
import { connectAccount, notifyAccountsChanged } from "../account/connectFlow";
import {
  HealthCounter,
  addDismissedIds,
  failedFromPending,
  loadDismissedIds,
  loadStoredFailed,
  pickBanner,
  storeFailed,
  type FailedRecording,
} from "./bannerState";
import { onPageEvent } from "../shell/pageEvents";
import { gehoertAnderem } from "./recordingRows";
import type { PendingRecording } from "../shell/contract";

const POLL_MS = 15_000;
const MAINTENANCE_TAG = "maintenance";
/** Upload progress without a session path is counted under this key. */
const ANY_UPLOAD = "\u0000upload";

/**
 * The signed-in user's recordings that were not sent. Another user's or another workspace's wait in
 * the recordings list until that account signs in: the native side refuses to send them here, so
 * the banner neither counts them nor retries them (a refusal would stop the retry of the rest).
 */
async function ownFailed(): Promise<PendingRecording[]> {
  const userId = getUserId();
  return (await recListFailed()).filter((r) => !gehoertAnderem(r.destination, userId, getServerUrl()));
}

async function readFailedFromNative(): Promise<FailedRecording[]> {
  const list = failedFromPending(await ownFailed(), t("chat.recording.windowTitle"));
  storeFailed(list);
  return list;
}

export interface StatusBannerProps {
  /** Poll interval of the accounts (tests shorten it). */
  pollMs?: number;
}

/** The header slot of the widget column: sync, re-login and maintenance states, failed recordings. */
export function StatusBanner({ pollMs = POLL_MS }: StatusBannerProps = {}) {
  const tr = useT();
  const [expired, setExpired] = useState<Account[]>([]);
  const [upgrades, setUpgrades] = useState<Account[]>([]);
  const [upgradeDismissed, setUpgradeDismissed] = useState(false);
  const [failed, setFailed] = useState<FailedRecording[]>(() => loadStoredFailed());
  const [dismissed, setDismissed] = useState<Set<string>>(() => loadDismissedIds());
  const [retrying, setRetrying] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [maintenance, setMaintenance] = useState(false);
  const health = useRef(new HealthCounter());
  const alive = useRef(true);
  const polling = useRef(false);

  const healthCheck = useCallback(async () => {
    const r = await getHealth();
    const m = health.current.record(r);
    if (!alive.current) return;
    setMaintenance(m);
    if (m) showToast({ kind: "loading", text: t("toast.maintenance"), tag: MAINTENANCE_TAG });
    else hideToast(MAINTENANCE_TAG);
  }, []);

  const refreshFailed = useCallback(async () => {
    let list: FailedRecording[];
    if (isDesktopApp) {
      try {
        list = await readFailedFromNative();
      } catch {
        list = loadStoredFailed();
      }
    } else list = loadStoredFailed();
    if (alive.current) setFailed(list);
  }, []);

  const poll = useCallback(async () => {
    if (polling.current) return;
    polling.current = true;
    try {
      let list: Account[];
      try {
        list = asAccounts(await listAccounts());
      } catch {
        await healthCheck();
        return;
      }
      if (health.current.maintenance) await healthCheck();
      hideToast(MAINTENANCE_TAG);
      if (!alive.current) return;
      setExpired(list.filter((a) => a.status === "token_expired"));
      setUpgrades(list.filter((a) => a.needs_scope_upgrade === true));
      await refreshFailed();
    } finally {
      polling.current = false;
    }
  }, [healthCheck, refreshFailed]);

  // Desktop: the failed recordings are read (the workspace has handed the upload credentials over).
  useEffect(() => {
    alive.current = true;
    if (isDesktopApp) {
      void (async () => {
        try {
          const list = await readFailedFromNative();
          if (alive.current) setFailed(list);
        } catch {
          /* the stored list stays */
        }
      })();
    }
    return () => {
      alive.current = false;
    };
  }, []);

  // Desktop: an upload in progress hides the failed-upload message; when it ends, either way,
  // the list of recordings left over is read again.
  useEffect(() => {
    if (!isDesktopApp) return;
    const running = new Set<string>();
    const keyOf = (path: unknown) => (typeof path === "string" && path !== "" ? path : ANY_UPLOAD);
    return listenAll({
      "upload-progress": (p) => {
        const pct = Math.min(100, Math.max(0, Math.round(Number(p?.pct) || 0)));
        if (pct < 100) running.add(keyOf(p?.session_path));
        else running.delete(keyOf(p?.session_path));
        setUploading(running.size > 0);
      },
      "upload-ended": (p) => {
        running.delete(keyOf(p?.session_path));
        setUploading(running.size > 0);
        void refreshFailed();
      },
    });
  }, [refreshFailed]);

  useEffect(() => {
    void poll();
    const timer = setInterval(() => void poll(), pollMs);
    return () => clearInterval(timer);
  }, [poll, pollMs]);

  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === STORAGE.failedRecordings) setFailed(loadStoredFailed());
    };
    const onAccounts = () => {
      setUpgrades([]);
      setUpgradeDismissed(false);
      void poll();
    };
    window.addEventListener("storage", onStorage);
    const offAccounts = onPageEvent("accounts-changed", onAccounts);
    return () => {
      window.removeEventListener("storage", onStorage);
      offAccounts();
    };
  }, [poll]);

  const relogin = async (kind: string) => {
    try {
      const r = await startConnect(kind);
      if (r?.error) throw new Error(String(r.error));
      if (typeof r?.auth_url === "string" && r.auth_url) await openExternal(r.auth_url);
    } catch (e) {
      console.warn("oauth re-start failed:", e);
    }
  };

  const reconnect = async (kind: string) => {
    try {
      const r = await connectAccount(kind, { prepareContext: false, failedText: t("settings.oauthFailed") });
      if (r.completed) notifyAccountsChanged();
      if (r.error) console.warn("google upgrade reconnect failed:", r.error);
    } catch (e) {
      console.warn("google upgrade reconnect failed:", e);
    }
  };

  const retry = async () => {
    setRetrying(true);
    try {
      const rows = await ownFailed();
      if (rows.length === 0) {
        storeFailed([]);
        if (alive.current) setFailed([]);
        return;
      }
      for (const row of rows) {
        const path = String(row.sessionPath ?? "");
        try {
          await recRetryUpload(path);
        } catch (e) {
          console.warn("retry failed for", path, errorMessage(e));
          break;
        }
      }
      const list = await readFailedFromNative();
      if (alive.current) setFailed(list);
    } catch (e) {
      console.warn("auto-retry failed:", e);
    } finally {
      if (alive.current) setRetrying(false);
    }
  };

  const message = useMemo(
    () =>
      pickBanner({ maintenance, expired, upgrades, upgradeDismissed, failed, dismissed, busy: retrying || uploading }),
    [maintenance, expired, upgrades, upgradeDismissed, failed, dismissed, retrying, uploading],
  );
  if (!message) return null;

  if (message.kind === "relogin") {
    const app = serviceName(message.first.kind);
    return (
      <Banner tone="amber" kind="relogin" icon={<AlertTriangle size={14} />}>
        <span className="flex-1">
          {message.count === 1 ? tr("chat.oauth.reloginOne") : tr("chat.oauth.reloginMany", { count: message.count })}
        </span>
        <BannerButton tone="amber" onClick={() => void relogin(message.first.kind)}>
          {message.count === 1 ? tr("chat.oauth.loginTo", { app }) : tr("chat.oauth.loginToStep", { app })}
        </BannerButton>
      </Banner>
    );
  }
  if (message.kind === "upgrade") {
    return (
      <Banner
        tone="blue"
        kind="upgrade"
        icon={<ShieldCheck size={14} />}
        onClose={() => setUpgradeDismissed(true)}
        closeLabel={tr("common.dismiss")}
      >
        <span className="flex-1">{tr("chat.google.upgradeBanner")}</span>
        <BannerButton tone="blue" onClick={() => void reconnect(message.first.kind)}>
          {tr("settings.apps.reconnect")}
        </BannerButton>
      </Banner>
    );
  }
  const list = message.list;
  return (
    <Banner
      tone="rose"
      kind="failed"
      icon={<UploadCloud size={14} />}
      onClose={() => setDismissed(addDismissedIds(list.map((f) => f.id)))}
      closeLabel={tr("chat.failedRec.dismiss")}
    >
      <span className="min-w-0 flex-1 break-words">
        {list.length === 1
          ? tr("chat.failedRec.one", { title: list[0].title })
          : tr("chat.failedRec.many", { count: list.length, title: list[0].title })}
      </span>
      <BannerButton tone="rose" onClick={() => void retry()} disabled={retrying}>
        {retrying ? (
          <Loader2 size={12} className="animate-spin motion-reduce:animate-none" aria-hidden />
        ) : (
          <RefreshCw size={12} aria-hidden />
        )}
        {tr("common.retry")}
      </BannerButton>
    </Banner>
  );
}

const TONES = {
  amber: { box: "border-amber-200 bg-amber-50 text-amber-900", button: "bg-amber-700 hover:bg-amber-800" },
  blue: { box: "border-blue-200 bg-blue-50 text-blue-900", button: "bg-blue-600 hover:bg-blue-700" },
  rose: { box: "border-rose-200 bg-rose-50 text-rose-900", button: "bg-rose-600 hover:bg-rose-700" },
} as const;
type Tone = keyof typeof TONES;

function Banner({
  tone,
  kind,
  icon,
  onClose,
  closeLabel,
  children,
}: {
  tone: Tone;
  kind: string;
  icon: ReactNode;
  onClose?: () => void;
  closeLabel?: string;
  children: ReactNode;
}) {
  return (
    <div
      className={`flex flex-wrap items-center gap-2 rounded-xl border px-3 py-2 text-xs ${TONES[tone].box}`}
      role="status"
      data-testid="status-banner"
      data-kind={kind}
    >
      <span aria-hidden>{icon}</span>
      {children}
      {onClose && (
        <button
          type="button"
          onClick={onClose}
          aria-label={closeLabel}
          title={closeLabel}
          className="rounded-full p-0.5 opacity-70 hover:opacity-100"
          data-testid="status-banner-close"
        >
          <X size={12} />
        </button>
      )}
    </div>
  );
}

function BannerButton({
  tone,
  onClick,
  disabled,
  children,
}: {
  tone: Tone;
  onClick: () => void;
  disabled?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className={`inline-flex items-center gap-1 rounded-md px-2 py-1 font-medium text-white disabled:opacity-60 ${TONES[tone].button}`}
      data-testid="status-banner-action"
    >
      {children}
    </button>
  );
}
