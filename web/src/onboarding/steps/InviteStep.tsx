import { useState } from "react";
import { useT } from "../../i18n/I18nProvider";
import { STORAGE, writeStorage } from "../../lib/api/core";
import { validateInviteCode } from "../../lib/api/controlPlane";
import { btnPrimary, linkCls } from "../step";

export function InviteStep({ onBack, onValid }: { onBack: () => void; onValid: () => void }) {
  const tr = useT();
  const [code, setCode] = useState("");
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState("");
  const submit = async () => {
    const c = code.trim();
    if (!c) return;
    setChecking(true);
    setError("");
    try {
      const r = await validateInviteCode(c);
      if (r.valid) {
        writeStorage(STORAGE.pendingInviteCode, c);
        onValid();
        return;
      }
      setError(tr(r.checkFailed ? "page.onboarding.invite.checkFailed" : "page.onboarding.invite.invalidOrUsed"));
    } catch {
      setError(tr("page.onboarding.invite.checkFailed"));
    } finally {
      setChecking(false);
    }
  };
  return (
    <form
      className="flex flex-col items-center text-center animate-fade-in"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <h1 className="font-display text-3xl">{tr("page.onboarding.invite.title")}</h1>
      <p className="mt-2 max-w-md text-muted">{tr("page.onboarding.invite.subtitle")}</p>
      <input
        data-testid="invite-input"
        autoFocus
        value={code}
        onChange={(e) => {
          setCode(e.target.value.toUpperCase());
          if (error) setError("");
        }}
        placeholder="MLX-XXXXXXXX"
        className="mt-8 w-full max-w-xs rounded-xl border border-border bg-white px-4 py-3 text-center font-mono text-lg tracking-wider outline-none focus:border-accent"
      />
      <button
        type="submit"
        className={`${btnPrimary} mt-4`}
        disabled={checking || code.trim() === ""}
        data-testid="invite-submit"
      >
        {checking ? tr("page.onboarding.invite.checking") : tr("common.continue")}
      </button>
      {error ? (
        <p className="mt-3 text-sm text-red-600" role="alert" data-testid="invite-error">
          {error}
        </p>
      ) : null}
      <button type="button" className={`${linkCls} mt-6`} onClick={onBack}>
        {"← " + tr("common.back")}
      </button>
    </form>
  );
}
