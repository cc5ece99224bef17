// Sign-in by e-mail code against the control plane, with the second factor.
import type { TextKey } from "../i18n/dictionary";
import { t } from "../i18n/I18nDictionary";
import * as v from "valibot";
import {
  STORAGE,
  errorMessage,
  setServerUrl,
  setSessionToken,
  setUserId,
  setWorkspaceId,
  writeStorage,
} from "../lib/api/core";
import { controlPlaneFetch, signInAnswer, type Resolve } from "../lib/api/controlPlane";
import { answerJson } from "../lib/api/answers";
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
  const res = await controlPlaneFetch("/auth/send-code", {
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

/**
 * Stores the sign-in in the order the pages rely on: address, token, workspace, user. When the
 * storage refuses a key (full), what was written goes again and the answer is false: half a
 * sign-in (an address without its token, a token without its user) is never left behind.
 */
export function storeSignIn(email: string, token: string, resolve: Resolve | undefined): boolean {
  try {
    setServerUrl(resolve?.server_base_url);
    setSessionToken(token);
    setWorkspaceId(resolve?.workspace_id);
    setUserId(normalizeEmail(email));
    return true;
  } catch (e) {
    console.warn("Anmeldung nicht gespeichert:", e);
    for (const k of [STORAGE.userId, STORAGE.workspaceId, STORAGE.sessionToken, STORAGE.serverUrl]) {
      writeStorage(k, null);
    }
    return false;
  }
}

/** A sign-in whose keys could not be stored, in the user's words. */
export function notStoredText(lang?: "de" | "en"): string {
  return t("page.onboarding.error.notStored", undefined, lang);
}

/** The answer of a checked code: the second factor asked for, or the finished sign-in. */
const verifyAnswer = v.union([
  v.pipe(
    v.looseObject({ totp_required: v.literal(true), pre_auth_token: v.pipe(v.string(), v.nonEmpty()) }),
    v.transform((j) => ({ kind: "totp" as const, preAuthToken: j.pre_auth_token })),
  ),
  v.pipe(
    signInAnswer,
    v.transform((j) => ({ kind: "token" as const, token: j.token, resolve: j.resolve })),
  ),
]);

export async function verifyCode(email: string, code: string, inviteCode?: string | null): Promise<VerifyResult> {
  const body: Record<string, string> = { email, code };
  if (inviteCode) body.invite_code = inviteCode;
  const res = await controlPlaneFetch("/auth/verify-code", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (!res.ok) {
    const d = await errorDetail(res);
    return { kind: "error", error: signInErrorText(d ?? "") };
  }
  // An answer that is not a sign-in (a portal's page, a record without a token) signs nobody in.
  let parsed: v.SafeParseResult<typeof verifyAnswer>;
  try {
    parsed = v.safeParse(verifyAnswer, await answerJson(res));
  } catch {
    return { kind: "error", error: signInErrorText("") };
  }
  if (!parsed.success) return { kind: "error", error: signInErrorText("") };
  const j = parsed.output;
  if (j.kind === "totp") return { kind: "totp", preAuthToken: j.preAuthToken };
  if (!storeSignIn(email, j.token, j.resolve)) return { kind: "error", error: notStoredText() };
  return { kind: "signedIn" };
}

export { errorMessage };
