import { useState } from "react";
import type { TextKey } from "../i18n/dictionary";
import { useT } from "../i18n/I18nProvider";
import { verifyTotp } from "../lib/api/controlPlane";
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
}

/** The e-mail code sign-in with its second factor, shared by both sign-in screens. */
export function useCodeSignIn({ inviteCode, onCodeAccepted, onSignedIn }: Options) {
  const tr = useT();
  const [step, setStep] = useState<SignInStep>("email");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [preAuth, setPreAuth] = useState<string | null>(null);
  const [recovery, setRecovery] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  // A request that throws never reached the server (the browser's own text, such as "Failed to
  // fetch", says nothing to the user): what failed, and that the server was not reached.
  const thrown = (what: TextKey) => tr(what) + " " + tr("page.onboarding.error.unreachable");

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
    } catch {
      setError(thrown(resend ? "page.onboarding.error.resendFailed" : "page.onboarding.error.sendCodeFailed"));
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
    } catch {
      setError(thrown("page.onboarding.error.verifyCodeFailed"));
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
      if (storeSignIn(email, r.token, r.resolve)) {
        onSignedIn?.();
        reloadHome();
        return;
      }
      setError(tr("page.onboarding.error.notStored"));
      setBusy(false);
      return;
    }
    setError(
      !r.ok && r.unreachable ? thrown("page.onboarding.error.verifyCodeFailed") : signInErrorText(r.ok ? "" : r.error),
    );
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
