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
import type { JsonRecord } from "./records";

const JSON_HEADERS = { "Content-Type": "application/json" };

/** A call's outcome; `unreachable` marks a request that never reached the control plane. */
export type Result<T extends object = object> = ({ ok: true } & T) | { ok: false; error: string; unreachable?: true };

async function cpRequest<T extends object>(
  method: string,
  path: string,
  opts: { body?: unknown; auth: boolean; pick: (j: JsonRecord) => T },
): Promise<Result<T>> {
  let headers: Record<string, string> = {};
  if (opts.auth) {
    const bearer = controlPlaneBearer();
    if (!bearer) return { ok: false, error: NO_SESSION };
    headers = { ...bearer };
  }
  if (opts.body !== undefined) headers = { ...headers, ...JSON_HEADERS };
  try {
    const res = await fetch(controlPlaneUrl() + path, {
      method,
      headers,
      body: opts.body !== undefined ? JSON.stringify(opts.body) : undefined,
    });
    if (!res.ok) return { ok: false, error: await detailOrStatus(res) };
    let j: JsonRecord = {};
    try {
      const v: unknown = await res.json();
      if (v !== null && typeof v === "object" && !Array.isArray(v)) j = v as JsonRecord;
    } catch {
      j = {};
    }
    return { ok: true, ...opts.pick(j) };
  } catch (e) {
    return { ok: false, error: errorMessage(e), unreachable: true };
  }
}

export interface Resolve {
  server_base_url?: string;
  workspace_id?: string;
}

export function verifyTotp(preAuthToken: string, code: string) {
  return cpRequest("POST", "/auth/verify-totp", {
    auth: false,
    body: { pre_auth_token: preAuthToken, code },
    pick: (j) => ({ token: j.token as string | undefined, resolve: j.resolve as Resolve | undefined }),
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
    pick: (j) => ({
      enabled: j.enabled as boolean,
      enrolledAt: j.enrolled_at as string | null,
      recoveryRemaining: j.recovery_remaining as number,
    }),
  });
  if (!r.ok) return null;
  return { enabled: r.enabled, enrolledAt: r.enrolledAt, recoveryRemaining: r.recoveryRemaining };
}

export function totpEnroll() {
  return cpRequest("POST", "/auth/totp/enroll", {
    auth: true,
    pick: (j) => ({
      secret: j.secret as string,
      otpauthUri: j.otpauth_uri as string,
      recoveryCodes: (j.recovery_codes ?? []) as string[],
    }),
  });
}

export function totpEnable(code: string) {
  return cpRequest("POST", "/auth/totp/enable", { auth: true, body: { code }, pick: () => ({}) });
}

export function totpDisable(code: string) {
  return cpRequest("POST", "/auth/totp/disable", { auth: true, body: { code }, pick: () => ({}) });
}

export interface InviteValidation {
  valid: boolean;
  mode?: string;
  inviterName?: string;
  reason?: string;
  /** Set when the check itself failed (no answer or an error status), not the code. */
  checkFailed?: boolean;
}

export async function validateInviteCode(code: string): Promise<InviteValidation> {
  try {
    const res = await fetch(controlPlaneUrl() + "/invites/validate-code", {
      method: "POST",
      headers: JSON_HEADERS,
      body: JSON.stringify({ code }),
    });
    if (!res.ok) return { valid: false, reason: `HTTP ${res.status}`, checkFailed: true };
    const j = (await res.json()) ?? {};
    return { valid: Boolean(j.valid), mode: j.mode, inviterName: j.inviter_name, reason: j.reason };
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

export async function getMyInvites(): Promise<MyInvites> {
  const empty: MyInvites = { ok: false, signedOut: false, codes: [], total: 0, unused: 0, unlimited: false };
  const bearer = controlPlaneBearer();
  if (!bearer) return { ...empty, signedOut: true };
  try {
    const res = await fetch(controlPlaneUrl() + "/me/invites", { headers: bearer });
    if (!res.ok) return { ...empty, signedOut: res.status === 401 };
    const j = ((await res.json()) ?? {}) as Partial<MyInvites>;
    // The answer's fields overlay the defaults; success is set last so a
    // server field named "ok" cannot turn a success into a failure.
    return { ...empty, unlimited: false, ...j, ok: true, signedOut: false };
  } catch {
    return empty;
  }
}

export function createInviteCode() {
  return cpRequest("POST", "/me/invites", { auth: true, pick: (j) => ({ code: j.code as string }) });
}

export function setInviteMode(code: string, mode: string) {
  return cpRequest("PATCH", "/me/invites/" + encodeURIComponent(code), {
    auth: true,
    body: { mode },
    pick: () => ({}),
  });
}

export interface WorkspaceMember {
  user_id: string;
  email: string;
  display_name: string;
  last_seen_at: string | null;
  onboarding_state: string | null;
  is_self?: boolean;
}

export async function getWorkspaceMembers(): Promise<{ members: WorkspaceMember[]; count: number }> {
  const token = getSessionToken();
  const workspaceId = getWorkspaceId();
  if (token && workspaceId) {
    try {
      const res = await fetch(controlPlaneUrl() + "/workspaces/" + workspaceId + "/members", {
        headers: { Authorization: `Bearer ${token}` },
      });
      if (res.ok) {
        const j = ((await res.json()) ?? {}) as JsonRecord;
        const rows = (Array.isArray(j.members) ? j.members : []) as JsonRecord[];
        const members: WorkspaceMember[] = rows.map((m) => ({
          user_id: m.email as string,
          email: m.email as string,
          display_name: (m.display_name || m.email) as string,
          last_seen_at: (m.last_seen_at ?? null) as string | null,
          onboarding_state: null,
          is_self: m.is_self as boolean | undefined,
        }));
        return { members, count: typeof j.count === "number" ? j.count : members.length };
      }
    } catch {
      /* fall back to the knowledge server */
    }
  }
  try {
    const res = await fetch(serverUrl + "/workspace/members", { headers: sessionHeaders() });
    if (!res.ok) return { members: [], count: 0 };
    return (await res.json()) as { members: WorkspaceMember[]; count: number };
  } catch {
    return { members: [], count: 0 };
  }
}
