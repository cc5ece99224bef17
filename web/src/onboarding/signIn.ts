// Sign-in by e-mail code against the control plane, with the second factor.
import type { TextKey } from "../i18n/dictionary";
import { t } from "../i18n/I18nDictionary";
import {
  controlPlaneUrl,
  errorMessage,
  setServerUrl,
  setSessionToken,
  setUserId,
  setWorkspaceId,
} from "../lib/api/core";
import type { Resolve } from "../lib/api/controlPlane";
import { ownEntry } from "../lib/util";

const CODE_KEYS: Record<string, TextKey> = {
  not_invited: "page.onboarding.error.notInvited",
  invalid_invite_code: "page.onboarding.error.invalidInviteCode",
  code_already_used: "page.onboarding.error.codeAlreadyUsed",
  server_full: "page.onboarding.error.serverFull",
  no_server_capacity: "page.onboarding.error.serverFull",
  wrong_code: "page.onboarding.error.wrongCode",
  invalid_code: "page.onboarding.error.wrongCode",
  expired: "page.onboarding.error.expired",
  max_attempts: "page.onboarding.error.maxAttempts",
  too_many_attempts: "page.onboarding.error.maxAttempts",
  rate_limited: "page.onboarding.error.rateLimited",
  invalid_email: "page.onboarding.error.invalidEmail",
};

/** The user's text for a server error code; human sentences pass through. */
export function signInErrorText(code: unknown, lang?: "de" | "en"): string {
  if (typeof code !== "string") return t("page.onboarding.error.loginFailed", undefined, lang);
  const c = code.trim();
  if (c === "") return t("page.onboarding.error.loginFailed", undefined, lang);
  const key = ownEntry(CODE_KEYS, c);
  if (key) return t(key, undefined, lang);
  if (/^[a-z][a-z_]*$/.test(c)) return t("page.onboarding.error.loginFailed", undefined, lang);
  return c;
}

/** The short form's rule: an "@" somewhere. */
export function looksLikeEmailShort(email: string): boolean {
  return email.includes("@");
}

/** The onboarding's rule: local part, one "@", a domain with a dot; no blanks. */
export function isValidEmail(email: string): boolean {
  const parts = email.split("@");
  if (parts.length !== 2) return false;
  const [local, domain] = parts;
  if (!local || !domain || /\s/.test(email)) return false;
  const dot = domain.indexOf(".");
  return dot > 0 && dot < domain.length - 1 && !domain.split(".").some((p) => p === "");
}

export function normalizeEmail(email: string): string {
  return email.trim().toLowerCase();
}

async function errorDetail(res: Response): Promise<unknown> {
  try {
    const j = await res.json();
    const d = j?.detail;
    if (d && typeof d === "object" && "error" in d) return d.error;
    return d;
  } catch {
    return undefined;
  }
}

export type SendResult = { ok: true } | { ok: false; error: string };

export async function sendCode(email: string, inviteCode?: string | null): Promise<SendResult> {
  const body: Record<string, string> = { email };
  if (inviteCode) body.invite_code = inviteCode;
  const res = await fetch(controlPlaneUrl() + "/auth/send-code", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (res.ok) return { ok: true };
  const d = await errorDetail(res);
  return { ok: false, error: signInErrorText(d ?? `Server ${res.status}`) };
}

export type VerifyResult =
  { kind: "signedIn" } | { kind: "totp"; preAuthToken: string } | { kind: "error"; error: string };

/** Stores the sign-in in the order the pages rely on: address, token, workspace, user. */
export function storeSignIn(email: string, token: string | undefined, resolve: Resolve | undefined): void {
  setServerUrl(resolve?.server_base_url);
  setSessionToken(token);
  setWorkspaceId(resolve?.workspace_id);
  setUserId(normalizeEmail(email));
}

export async function verifyCode(email: string, code: string, inviteCode?: string | null): Promise<VerifyResult> {
  const body: Record<string, string> = { email, code };
  if (inviteCode) body.invite_code = inviteCode;
  const res = await fetch(controlPlaneUrl() + "/auth/verify-code", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (!res.ok) {
    const d = await errorDetail(res);
    return { kind: "error", error: signInErrorText(d ?? "") };
  }
  let j: { totp_required?: unknown; pre_auth_token?: unknown; token?: string; resolve?: Resolve } = {};
  try {
    j = ((await res.json()) ?? {}) as typeof j;
  } catch {
    j = {};
  }
  if (j.totp_required && j.pre_auth_token) return { kind: "totp", preAuthToken: String(j.pre_auth_token) };
  storeSignIn(email, j.token, j.resolve);
  return { kind: "signedIn" };
}

export { errorMessage };
