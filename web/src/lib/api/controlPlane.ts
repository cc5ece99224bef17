// Control-plane calls: two-factor sign-in, invites and workspace members.
// Every call answers a record instead of throwing.
import {
  NO_SESSION,
  controlPlaneBearer,
  controlPlaneUrl,
  detailOrStatus,
  errorMessage,
  getSessionToken,
  getWorkspaceId,
  serverUrl,
  sessionHeaders,
} from "./core";
import * as v from "valibot";
import { AnswerShapeError, listOf, optional, readAnswer, type Schema } from "./answers";

const JSON_HEADERS = { "Content-Type": "application/json" };

/** How long a control-plane call may take: a server that takes the connection and never answers
 * ends in a failure, not in a wait without end. */
export const CONTROL_PLANE_TIMEOUT_MS = 20_000;

/** A request to the control plane, bounded by `CONTROL_PLANE_TIMEOUT_MS`. */
export async function controlPlaneFetch(path: string, init: RequestInit = {}): Promise<Response> {
  const ctl = new AbortController();
  const timer = setTimeout(
    () => ctl.abort(new DOMException("Der Anmeldeserver hat nicht geantwortet", "TimeoutError")),
    CONTROL_PLANE_TIMEOUT_MS,
  );
  try {
    return await fetch(controlPlaneUrl() + path, { ...init, signal: ctl.signal });
  } finally {
    clearTimeout(timer);
  }
}

/** A call's outcome; `unreachable` marks a request that never reached the control plane. */
export type Result<T extends object = object> = ({ ok: true } & T) | { ok: false; error: string; unreachable?: true };

async function cpRequest<T extends object>(
  method: string,
  path: string,
  /** `answer`: the schema of the answer's body; without one the status alone says the call succeeded. */
  opts: { body?: unknown; auth: boolean; answer?: Schema<T> },
): Promise<Result<T>> {
  let headers: Record<string, string> = {};
  if (opts.auth) {
    const bearer = controlPlaneBearer();
    if (!bearer) return { ok: false, error: NO_SESSION };
    headers = { ...bearer };
  }
  if (opts.body !== undefined) headers = { ...headers, ...JSON_HEADERS };
  try {
    const res = await controlPlaneFetch(path, {
      method,
      headers,
      body: opts.body !== undefined ? JSON.stringify(opts.body) : undefined,
    });
    if (!res.ok) return { ok: false, error: await detailOrStatus(res) };
    if (!opts.answer) return { ok: true } as Result<T>;
    return { ok: true, ...(await readAnswer(res, opts.answer)) };
  } catch (e) {
    // An answer of the wrong shape came from somewhere (a portal, a proxy): a failure, not "unreachable".
    if (e instanceof AnswerShapeError) return { ok: false, error: e.message };
    return { ok: false, error: errorMessage(e), unreachable: true };
  }
}

const resolveSchema = v.looseObject({
  server_base_url: optional(v.string()),
  workspace_id: optional(v.string()),
});

/** The answer of a finished sign-in: a session token is what makes it one. */
export const signInAnswer = v.looseObject({
  token: v.pipe(v.string(), v.trim(), v.nonEmpty("no session token")),
  resolve: optional(resolveSchema),
});

export interface Resolve {
  server_base_url?: string;
  workspace_id?: string;
}

export function verifyTotp(preAuthToken: string, code: string) {
  return cpRequest("POST", "/auth/verify-totp", {
    auth: false,
    body: { pre_auth_token: preAuthToken, code },
    answer: v.pipe(
      signInAnswer,
      v.transform((j): { token: string; resolve?: Resolve } => ({ token: j.token, resolve: j.resolve })),
    ),
  });
}

export interface TotpStatus {
  enabled: boolean;
  enrolledAt: string | null;
  recoveryRemaining: number;
}

export async function totpStatus(): Promise<TotpStatus | null> {
  const r = await cpRequest("GET", "/auth/totp/status", {
    auth: true,
    answer: v.pipe(
      v.looseObject({
        enabled: v.boolean(),
        enrolled_at: v.nullish(v.string(), null),
        recovery_remaining: v.nullish(v.number(), 0),
      }),
      v.transform((j) => ({ enabled: j.enabled, enrolledAt: j.enrolled_at, recoveryRemaining: j.recovery_remaining })),
    ),
  });
  if (!r.ok) return null;
  return { enabled: r.enabled, enrolledAt: r.enrolledAt, recoveryRemaining: r.recoveryRemaining };
}

export function totpEnroll() {
  return cpRequest("POST", "/auth/totp/enroll", {
    auth: true,
    answer: v.pipe(
      v.looseObject({ secret: v.string(), otpauth_uri: v.string(), recovery_codes: listOf(v.string()) }),
      v.transform((j) => ({ secret: j.secret, otpauthUri: j.otpauth_uri, recoveryCodes: j.recovery_codes })),
    ),
  });
}

export function totpEnable(code: string) {
  return cpRequest("POST", "/auth/totp/enable", { auth: true, body: { code } });
}

export function totpDisable(code: string) {
  return cpRequest("POST", "/auth/totp/disable", { auth: true, body: { code } });
}

export interface InviteValidation {
  valid: boolean;
  mode?: string | null;
  inviterName?: string | null;
  reason?: string | null;
  /** Set when the check itself failed (no answer or an error status), not the code. */
  checkFailed?: boolean;
}

const inviteValidationSchema = v.looseObject({
  // "valid" is read as a boolean, whatever the server writes (1, "yes"); the record itself must be one.
  valid: v.pipe(
    v.unknown(),
    v.transform((x) => Boolean(x)),
  ),
  mode: v.nullish(v.string()),
  inviter_name: v.nullish(v.string()),
  reason: v.nullish(v.string()),
});

export async function validateInviteCode(code: string): Promise<InviteValidation> {
  try {
    const res = await controlPlaneFetch("/invites/validate-code", {
      method: "POST",
      headers: JSON_HEADERS,
      body: JSON.stringify({ code }),
    });
    if (!res.ok) return { valid: false, reason: `HTTP ${res.status}`, checkFailed: true };
    const j = await readAnswer(res, inviteValidationSchema);
    return { valid: j.valid, mode: j.mode, inviterName: j.inviter_name, reason: j.reason };
  } catch (e) {
    return { valid: false, reason: errorMessage(e), checkFailed: true };
  }
}

export interface MyInvites {
  ok: boolean;
  /** The control plane refused the user's session (401), or there is none: only a new sign-in helps. */
  signedOut: boolean;
  codes: unknown[];
  total: number;
  unused: number;
  unlimited: boolean;
  [k: string]: unknown;
}

const myInvitesSchema = v.looseObject({
  codes: listOf(v.unknown()),
  total: v.nullish(v.number(), 0),
  unused: v.nullish(v.number(), 0),
  unlimited: v.nullish(v.boolean(), false),
});

export async function getMyInvites(): Promise<MyInvites> {
  const empty: MyInvites = { ok: false, signedOut: false, codes: [], total: 0, unused: 0, unlimited: false };
  const bearer = controlPlaneBearer();
  if (!bearer) return { ...empty, signedOut: true };
  try {
    const res = await controlPlaneFetch("/me/invites", { headers: bearer });
    if (!res.ok) return { ...empty, signedOut: res.status === 401 };
    const j = await readAnswer(res, myInvitesSchema);
    // The answer's fields overlay the defaults; success is set last so a
    // server field named "ok" cannot turn a success into a failure.
    return { ...empty, ...j, ok: true, signedOut: false };
  } catch {
    return empty;
  }
}

export function createInviteCode() {
  return cpRequest("POST", "/me/invites", {
    auth: true,
    answer: v.looseObject({ code: v.pipe(v.string(), v.nonEmpty()) }),
  });
}

export function setInviteMode(code: string, mode: string) {
  return cpRequest("PATCH", "/me/invites/" + encodeURIComponent(code), {
    auth: true,
    body: { mode },
  });
}

export interface WorkspaceMember {
  user_id: string;
  email: string;
  display_name: string;
  /** Unix seconds (a number, or its text), or null. */
  last_seen_at: number | string | null;
  onboarding_state: string | null;
  is_self?: boolean;
}

const controlPlaneMembersSchema = v.looseObject({
  members: listOf(
    v.looseObject({
      email: v.string(),
      display_name: v.nullish(v.string()),
      last_seen_at: v.nullish(v.union([v.number(), v.string()])),
      is_self: optional(v.boolean()),
    }),
  ),
  count: optional(v.number()),
});

const serverMembersSchema = v.pipe(
  v.looseObject({
    members: listOf(
      v.looseObject({
        user_id: v.string(),
        email: v.nullish(v.string(), ""),
        display_name: v.nullish(v.string(), ""),
        last_seen_at: v.nullish(v.union([v.number(), v.string()]), null),
        onboarding_state: v.nullish(v.string(), null),
        is_self: optional(v.boolean()),
      }),
    ),
    count: optional(v.number()),
  }),
  v.transform((j) => ({ members: j.members satisfies WorkspaceMember[], count: j.count ?? j.members.length })),
);

export async function getWorkspaceMembers(): Promise<{ members: WorkspaceMember[]; count: number }> {
  const token = getSessionToken();
  const workspaceId = getWorkspaceId();
  if (token && workspaceId) {
    try {
      const res = await controlPlaneFetch("/workspaces/" + workspaceId + "/members", {
        headers: { Authorization: `Bearer ${token}` },
      });
      if (res.ok) {
        const j = await readAnswer(res, controlPlaneMembersSchema);
        const members: WorkspaceMember[] = j.members.map((m) => ({
          user_id: m.email,
          email: m.email,
          display_name: m.display_name || m.email,
          last_seen_at: m.last_seen_at ?? null,
          onboarding_state: null,
          is_self: m.is_self,
        }));
        return { members, count: j.count ?? members.length };
      }
    } catch {
      /* fall back to the knowledge server */
    }
  }
  try {
    const res = await fetch(serverUrl + "/workspace/members", { headers: sessionHeaders() });
    if (!res.ok) return { members: [], count: 0 };
    return await readAnswer(res, serverMembersSchema);
  } catch {
    return { members: [], count: 0 };
  }
}
