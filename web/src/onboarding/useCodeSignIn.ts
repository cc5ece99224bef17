import { useState } from "react";
import type { TextKey } from "../i18n/dictionary";
import { useT } from "../i18n/I18nProvider";
import { verifyTotp } from "../lib/api/controlPlane";
import { errorMessage } from "../lib/api/core";
import { sendCode as requestCode, signInErrorText, storeSignIn, verifyCode as checkCode } from "./signIn";

export type SignInStep = "email" | "code" | "totp";

/** Reloads the window at "/" (the home page decides what follows). */
export function reloadHome(): void {
  window.location.assign("/");
}

interface Options {
  /** The pending invite code sent along (the onboarding only). */
  inviteCode?: () => string | null;
  /** Called after the e-mail code was accepted and the sign-in stored. */
  onCodeAccepted: (email: string) => void;
  /** Called whenever a sign-in was stored, by the code or by the second factor. */
  onSignedIn?: () => void;
  /** Texts for failures without a message (the onboarding's fallbacks). */
  fallbacks?: boolean;
}

/** The e-mail code sign-in with its second factor, shared by both sign-in screens. */
export function useCodeSignIn({ inviteCode, onCodeAccepted, onSignedIn, fallbacks = false }: Options) {
  const tr = useT();
  const [step, setStep] = useState<SignInStep>("email");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [preAuth, setPreAuth] = useState<string | null>(null);
  const [recovery, setRecovery] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const thrown = (e: unknown, fallbackKey: TextKey) => errorMessage(e) || (fallbacks ? tr(fallbackKey) : "");

  /** Sends the code to the address; on success moves to the code step (not for a resend). */
  const send = async (addr: string, resend = false): Promise<boolean> => {
    setBusy(true);
    setError("");
    try {
      const r = await requestCode(addr, inviteCode?.() ?? null);
      if (!r.ok) {
        setError(r.error);
        return false;
      }
      if (!resend) {
        setEmail(addr);
        setCode("");
        setStep("code");
      }
      return true;
    } catch (e) {
      setError(thrown(e, resend ? "page.onboarding.error.resendFailed" : "page.onboarding.error.sendCodeFailed"));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const verify = async (): Promise<void> => {
    if (!/^\d{6}$/.test(code)) {
      setError(tr("page.onboarding.error.enterSixDigit"));
      return;
    }
    if (!email) {
      setError(tr("page.onboarding.error.emailMissing"));
      return;
    }
    setBusy(true);
    setError("");
    try {
      const r = await checkCode(email, code, inviteCode?.() ?? null);
      if (r.kind === "error") setError(r.error);
      else if (r.kind === "totp") {
        setPreAuth(r.preAuthToken);
        setCode("");
        setRecovery(false);
        setStep("totp");
      } else {
        // Not busy any more before the caller moves on: the next step's controls must work.
        setBusy(false);
        onSignedIn?.();
        onCodeAccepted(email);
        return;
      }
    } catch (e) {
      setError(thrown(e, "page.onboarding.error.verifyCodeFailed"));
    }
    setBusy(false);
  };

  const verifySecondFactor = async (): Promise<void> => {
    if (!preAuth) {
      setError(tr("page.onboarding.login.totpExpired"));
      setStep("email");
      return;
    }
    setBusy(true);
    const r = await verifyTotp(preAuth, code.trim());
    if (r.ok && r.token) {
      storeSignIn(email, r.token, r.resolve);
      onSignedIn?.();
      reloadHome();
      return;
    }
    setError(signInErrorText(r.ok ? "" : r.error));
    setBusy(false);
  };

  return {
    step,
    email,
    code,
    recovery,
    busy,
    error,
    setError,
    send,
    verify,
    verifySecondFactor,
    editCode(v: string) {
      setCode(v);
      if (error) setError("");
    },
    toggleRecovery() {
      setRecovery((r) => !r);
      setCode("");
      setError("");
    },
    backToEmail() {
      setStep("email");
      setCode("");
      setError("");
    },
  };
}
