// Two-factor sign-in: the state, the enrolment (QR code, key, recovery codes,
// confirmation with a first code) and turning it off again.
import { useEffect, useRef, useState } from "react";
import { Check, Copy, KeyRound, Loader2, Shield, ShieldCheck } from "lucide-react";
import { totpDisable, totpEnable, totpEnroll, totpStatus, type TotpStatus } from "../lib/api";
import { showToast, type Toast } from "../toast/toast";
import { useT } from "../i18n/I18nProvider";
import { PanelFrame } from "./PanelFrame";

export interface SecurityPanelProps {
  open: boolean;
  onClose: () => void;
}

interface Enrolment {
  secret: string;
  otpauthUri: string;
  recoveryCodes: string[];
}

/** Keeps up to 6 digits of what was typed. */
export const confirmCodeInput = (v: string) => v.replace(/\D/g, "").slice(0, 6);
/** Removes all white space and keeps at most 9 characters (a recovery code has a hyphen). */
export const disableCodeInput = (v: string) => v.replace(/\s/g, "").slice(0, 9);

const QR_SIZE = 190;
const KEY_COPIED_MS = 1500;

function QrCode({ uri }: { uri: string }) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    let gone = false;
    void import("qrcode")
      .then((mod) => {
        const QR = (mod as unknown as { default?: typeof mod }).default ?? mod;
        if (!gone && canvas.current) return QR.toCanvas(canvas.current, uri, { width: QR_SIZE, margin: 1 });
      })
      .catch((e) => console.warn("qr code failed:", e));
    return () => {
      gone = true;
    };
  }, [uri]);
  return (
    <div className="self-start rounded-xl bg-white p-2 shadow-sm ring-1 ring-border">
      <canvas
        ref={canvas}
        width={QR_SIZE}
        height={QR_SIZE}
        style={{ width: QR_SIZE, height: QR_SIZE }}
        data-testid="totp-qr"
      />
    </div>
  );
}

const Spin = () => <Loader2 size={14} className="animate-spin motion-reduce:animate-none" aria-hidden />;

export function SecurityPanel({ open, onClose }: SecurityPanelProps) {
  const tr = useT();
  const [status, setStatus] = useState<TotpStatus | null>(null);
  const [loading, setLoading] = useState(false);
  // The last read of the status failed; `status` is then what was read before, if anything.
  const [statusFailed, setStatusFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [enrolment, setEnrolment] = useState<Enrolment | null>(null);
  const [confirmCode, setConfirmCode] = useState("");
  const [disableCode, setDisableCode] = useState("");
  const [recoveryCopied, setRecoveryCopied] = useState(false);
  const [keyCopied, setKeyCopied] = useState(false);
  const keyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const openRef = useRef(open);
  openRef.current = open;
  const seq = useRef(0);

  const readStatus = async () => {
    const mine = ++seq.current;
    const s = await totpStatus();
    if (seq.current !== mine || !openRef.current) return;
    setStatusFailed(s === null);
    if (s) setStatus(s);
  };

  useEffect(() => {
    if (!open) {
      // Closing discards the enrolment: its key and recovery codes live only in the open panel.
      setEnrolment(null);
      seq.current++;
      return;
    }
    setError("");
    setEnrolment(null);
    setConfirmCode("");
    setDisableCode("");
    setRecoveryCopied(false);
    setKeyCopied(false);
    setLoading(true);
    void readStatus().finally(() => setLoading(false));
  }, [open]);

  useEffect(
    () => () => {
      if (keyTimer.current) clearTimeout(keyTimer.current);
    },
    [],
  );

  if (!open) return null;

  const activate = async () => {
    setBusy(true);
    setError("");
    try {
      const r = await totpEnroll();
      if (r.ok && r.secret && r.otpauthUri && Array.isArray(r.recoveryCodes) && r.recoveryCodes.length > 0) {
        setEnrolment({ secret: r.secret, otpauthUri: r.otpauthUri, recoveryCodes: r.recoveryCodes });
        setConfirmCode("");
        setRecoveryCopied(false);
      } else setError((!r.ok && r.error) || tr("panels.security.error"));
    } finally {
      setBusy(false);
    }
  };

  /** Sends a code; on success shows the toast, clears the field and reads the status again. */
  const sendCode = async (
    call: () => Promise<{ ok: true } | { ok: false; error: string }>,
    toast: Toast,
    onSuccess: () => void,
  ) => {
    setBusy(true);
    setError("");
    try {
      const r = await call();
      if (r.ok) {
        showToast(toast);
        onSuccess();
        await readStatus();
      } else setError(r.error || tr("panels.security.invalidCode"));
    } finally {
      setBusy(false);
    }
  };

  const confirm = () =>
    sendCode(
      () => totpEnable(confirmCode),
      { kind: "success", text: tr("panels.security.enabledToast") },
      () => {
        setEnrolment(null);
        setConfirmCode("");
      },
    );

  const disable = () =>
    sendCode(
      () => totpDisable(disableCode.trim()),
      { kind: "info", text: tr("panels.security.disabledToast") },
      () => setDisableCode(""),
    );

  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  };

  let view;
  if (loading) {
    view = (
      <div className="flex justify-center py-10 text-muted" data-testid="security-loading">
        <Spin />
      </div>
    );
  } else if (enrolment) {
    view = (
      <div className="flex flex-col gap-4" data-testid="security-enrol">
        <p className="text-sm text-muted">{tr("panels.security.scanHint")}</p>
        <QrCode uri={enrolment.otpauthUri} />
        <button
          type="button"
          onClick={async () => {
            if (!(await copy(enrolment.secret))) return;
            setKeyCopied(true);
            if (keyTimer.current) clearTimeout(keyTimer.current);
            keyTimer.current = setTimeout(() => setKeyCopied(false), KEY_COPIED_MS);
          }}
          className="inline-flex w-fit items-center gap-2 rounded-lg bg-surface-2 px-3 py-2 font-mono text-sm tracking-wider hover:bg-surface-3"
          data-testid="totp-secret"
        >
          {enrolment.secret}
          {keyCopied ? (
            <Check size={14} className="text-emerald-600" aria-hidden />
          ) : (
            <Copy size={14} className="text-muted" aria-hidden />
          )}
        </button>
        <div className="rounded-xl border border-amber-200 bg-amber-50 p-4 text-sm text-amber-900">
          <p className="font-medium">{tr("panels.security.recoveryTitle")}</p>
          <ul className="mt-2 grid grid-cols-2 gap-1 font-mono text-sm" data-testid="totp-recovery">
            {enrolment.recoveryCodes.map((c) => (
              <li key={c}>{c}</li>
            ))}
          </ul>
          <button
            type="button"
            onClick={async () => {
              if (await copy(enrolment.recoveryCodes.join("\n"))) setRecoveryCopied(true);
            }}
            className="mt-3 inline-flex items-center gap-1.5 rounded-lg bg-amber-700 px-3 py-1.5 text-xs font-medium text-white hover:bg-amber-800"
            data-testid="totp-recovery-copy"
          >
            {recoveryCopied ? <Check size={12} aria-hidden /> : <Copy size={12} aria-hidden />}
            {recoveryCopied ? tr("panels.security.recoverySaved") : tr("panels.security.recoveryCopy")}
          </button>
        </div>
        <label className="flex flex-col gap-1.5 text-sm">
          {tr("panels.security.confirmLabel")}
          <input
            inputMode="numeric"
            autoComplete="one-time-code"
            value={confirmCode}
            onChange={(e) => setConfirmCode(confirmCodeInput(e.target.value))}
            placeholder="000000"
            className="w-40 rounded-lg border border-border px-3 py-2 font-mono tracking-[0.3em]"
            data-testid="totp-confirm-code"
          />
        </label>
        {!recoveryCopied && <p className="text-xs text-amber-700">{tr("panels.security.recoveryHint")}</p>}
        <div className="flex gap-2">
          <button
            type="button"
            onClick={() => {
              setEnrolment(null);
              setConfirmCode("");
              setError("");
            }}
            className="rounded-lg px-3 py-2 text-sm text-muted hover:bg-surface-2"
            data-testid="totp-cancel"
          >
            {tr("common.cancel")}
          </button>
          <button
            type="button"
            onClick={() => void confirm()}
            disabled={busy || confirmCode.length !== 6}
            className="inline-flex items-center gap-2 rounded-lg bg-foreground px-4 py-2 text-sm font-medium text-surface disabled:opacity-50"
            data-testid="totp-confirm"
          >
            {busy && <Spin />}
            {busy ? tr("panels.security.working") : tr("panels.security.confirmEnable")}
          </button>
        </div>
      </div>
    );
  } else if (status === null && statusFailed) {
    view = (
      <div className="flex flex-col gap-4" data-testid="security-load-failed">
        <p className="rounded-xl bg-surface-2 px-4 py-3 text-sm" role="alert">
          {tr("panels.security.loadFailed")}
        </p>
        <button
          type="button"
          onClick={() => {
            setLoading(true);
            void readStatus().finally(() => setLoading(false));
          }}
          className="inline-flex w-fit items-center gap-2 rounded-lg border border-border px-4 py-2 text-sm font-medium hover:bg-surface-2"
          data-testid="security-retry"
        >
          {tr("common.retry")}
        </button>
      </div>
    );
  } else if (status?.enabled) {
    view = (
      <div className="flex flex-col gap-4" data-testid="security-active">
        <div className="flex items-center gap-2 rounded-xl border border-emerald-200 bg-emerald-50 px-4 py-3 text-sm text-emerald-900">
          <ShieldCheck size={16} aria-hidden />
          {tr("panels.security.activeWithRecovery", { count: Number(status.recoveryRemaining) || 0 })}
        </div>
        <label className="flex flex-col gap-1.5 text-sm">
          {tr("panels.security.disableLabel")}
          <input
            value={disableCode}
            onChange={(e) => {
              setDisableCode(disableCodeInput(e.target.value));
              setError("");
            }}
            placeholder={tr("panels.security.codePlaceholder")}
            autoComplete="one-time-code"
            className="w-48 rounded-lg border border-border px-3 py-2 font-mono tracking-widest"
            data-testid="totp-disable-code"
          />
        </label>
        <button
          type="button"
          onClick={() => void disable()}
          disabled={busy || disableCode.trim().length < 6}
          className="inline-flex w-fit items-center gap-2 rounded-lg bg-red-600 px-4 py-2 text-sm font-medium text-white hover:bg-red-700 disabled:opacity-50"
          data-testid="totp-disable"
        >
          {busy && <Spin />}
          {busy ? tr("panels.security.working") : tr("panels.security.disable")}
        </button>
      </div>
    );
  } else {
    view = (
      <div className="flex flex-col gap-4" data-testid="security-inactive">
        <div className="flex items-center gap-2 rounded-xl bg-surface-2 px-4 py-3 text-sm text-muted">
          <KeyRound size={16} aria-hidden />
          {tr("panels.security.inactive")}
        </div>
        <button
          type="button"
          onClick={() => void activate()}
          disabled={busy}
          className="inline-flex w-fit items-center gap-2 rounded-lg bg-foreground px-4 py-2 text-sm font-medium text-surface disabled:opacity-50"
          data-testid="totp-activate"
        >
          {busy && <Spin />}
          {tr("panels.security.activate")}
        </button>
      </div>
    );
  }

  return (
    <PanelFrame
      testId="security-panel"
      icon={<Shield size={16} />}
      title={tr("panels.security.headerTitle")}
      onClose={onClose}
    >
      <h1 className="text-xl font-semibold">{tr("panels.security.title")}</h1>
      <p className="mb-6 mt-1 text-sm text-muted">{tr("panels.security.subtitle")}</p>
      {statusFailed && status !== null && !loading && (
        <p
          className="mb-4 rounded-lg bg-surface-2 px-3 py-2 text-sm"
          role="alert"
          data-testid="security-refresh-failed"
        >
          {tr("panels.security.refreshFailed")}
        </p>
      )}
      {view}
      {error && (
        <p
          className="mt-4 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700"
          role="alert"
          data-testid="security-error"
        >
          {error}
        </p>
      )}
    </PanelFrame>
  );
}
