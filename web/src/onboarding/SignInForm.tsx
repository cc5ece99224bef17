import { useState } from "react";
import { useT } from "../i18n/I18nProvider";
import { looksLikeEmailShort, normalizeEmail } from "./signIn";
import { CodeInput, codeSubmittable } from "./CodeInput";
import { reloadHome, useCodeSignIn } from "./useCodeSignIn";

export { reloadHome };

const inputCls =
  "w-full rounded-xl border border-border bg-white px-3 py-2.5 text-sm text-foreground outline-none focus:border-accent";
const primaryCls =
  "w-full rounded-xl bg-foreground px-4 py-2.5 text-sm font-medium text-white transition disabled:opacity-40";
const linkCls = "text-xs text-muted hover:text-foreground underline-offset-2 hover:underline";

/** The short sign-in form for returning users, shown under the intro. */
export function SignInForm({ onCancel }: { onCancel: () => void }) {
  const tr = useT();
  const s = useCodeSignIn({ onCodeAccepted: reloadHome });
  const [typed, setTyped] = useState("");

  const submitEmail = () => {
    const addr = normalizeEmail(typed);
    if (!looksLikeEmailShort(addr)) s.setError(tr("page.onboarding.login.invalidEmail"));
    else void s.send(addr);
  };

  const cancel = (
    <button type="button" className={linkCls} onClick={onCancel}>
      {tr("common.cancel")}
    </button>
  );
  const verifyButton = (recovery: boolean) => (
    <button type="submit" className={primaryCls} disabled={s.busy || !codeSubmittable(s.code, recovery)}>
      {s.busy ? tr("page.onboarding.login.verifying") : tr("page.onboarding.login.verify")}
    </button>
  );
  const form = (onSubmit: () => void, children: React.ReactNode) => (
    <form
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
    </form>
  );

  return (
    <div
      className="mx-auto mt-6 w-full max-w-sm animate-fade-in rounded-2xl border border-border bg-white/80 p-5 shadow-sm backdrop-blur"
      data-testid="signin-form"
    >
      {s.step === "email" &&
        form(
          submitEmail,
          <>
            <div className="flex items-center gap-2 rounded-xl border border-border bg-white px-3 focus-within:border-accent">
              <span className="text-sm text-muted-2">@</span>
              <input
                type="email"
                data-testid="signin-email"
                autoFocus
                value={typed}
                placeholder={tr("page.onboarding.login.emailPlaceholder")}
                onChange={(e) => {
                  setTyped(e.target.value);
                  if (s.error) s.setError("");
                }}
                className="w-full bg-transparent py-2.5 text-sm outline-none"
              />
            </div>
            <button type="submit" className={primaryCls} disabled={s.busy || typed.trim() === ""}>
              {s.busy ? tr("page.onboarding.login.sendingCode") : tr("page.onboarding.login.sendCode")}
            </button>
            {cancel}
          </>,
        )}
      {s.step === "code" &&
        form(
          () => void s.verify(),
          <>
            <p className="text-sm text-muted">
              {tr("page.onboarding.login.codeSentPrefix")} <strong className="text-foreground">{s.email}</strong>{" "}
              {tr("page.onboarding.login.codeSentSuffix")}
            </p>
            <CodeInput value={s.code} onChange={s.editCode} autoFocus className={`${inputCls} tracking-[0.4em]`} />
            {verifyButton(false)}
            <div className="flex justify-between">
              <button type="button" className={linkCls} onClick={s.backToEmail}>
                {"← " + tr("page.onboarding.login.changeEmail")}
              </button>
              {cancel}
            </div>
          </>,
        )}
      {s.step === "totp" &&
        form(
          () => void s.verifySecondFactor(),
          <>
            <p className="text-sm text-muted">
              {s.recovery ? tr("page.onboarding.login.totpRecoveryPrompt") : tr("page.onboarding.login.totpPrompt")}
            </p>
            <CodeInput
              value={s.code}
              onChange={s.editCode}
              recovery={s.recovery}
              autoFocus
              className={`${inputCls} tracking-[0.3em]`}
            />
            {verifyButton(s.recovery)}
            <div className="flex justify-between">
              <button type="button" className={linkCls} data-testid="totp-toggle" onClick={s.toggleRecovery}>
                {s.recovery ? tr("page.onboarding.login.totpUseApp") : tr("page.onboarding.login.totpUseRecovery")}
              </button>
              {cancel}
            </div>
          </>,
        )}
      {s.error ? (
        <div
          className="mt-3 rounded-lg bg-red-50 px-3 py-2 text-xs text-red-700"
          role="alert"
          data-testid="signin-error"
        >
          {s.error}
        </div>
      ) : null}
    </div>
  );
}
