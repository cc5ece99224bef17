// Foundations of the client: server addresses, sign-in storage, header sets,
// the retrying request, the session guard and the native bridge.
import { settings } from "../config";
import { invoke, shellBridge, type MarlixBridge } from "../../shell/bridge";
import { sleep } from "../util";

export const STORAGE = {
  serverUrl: "orvix-server-url",
  sessionToken: "orvix-session-token",
  workspaceId: "orvix-workspace-id",
  userId: "orvix-user-id",
  locale: "marlix.locale",
  tour: "marlix.tour.v3",
  betaTermsAccepted: "marlix-beta-terms-accepted-version",
  pendingInviteCode: "marlix-pending-invite-code",
  failedRecordings: "marlix:failed-recordings",
  demoSessionId: "orvix-demo-session-id",
  mailDraftNew: "marlix:maildraft:new",
  mailDraftPrefix: "marlix:maildraft:",
} as const;

export const SESSION_STORAGE = {
  failedRecDismissed: "marlix:failed-rec-dismissed-ids",
  recPromptedEvents: "marlix:rec-prompted-events",
  recSnoozes: "marlix:rec-snoozes",
  sessionEnded: "marlix:session-ended",
} as const;

export const NO_USER_ID = "Keine User-ID gesetzt. Onboarding-Screen sollte das verhindern.";
export const NO_SESSION = "Keine Session — bitte neu einloggen.";

function ls(): Storage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

/** A local-storage value, or null when absent or storage is unavailable. */
export function readStorage(key: string): string | null {
  return readKey(key);
}

/**
 * Stores a local-storage value (null removes it) for what the page can do without (a setting, a
 * note); whether it was stored is the answer. The sign-in's keys use the setters, which throw.
 */
export function writeStorage(key: string, value: string | null): boolean {
  try {
    writeKey(key, value);
    return true;
  } catch (e) {
    console.warn("Speichern fehlgeschlagen:", key, e);
    return false;
  }
}

/** A value that the window's storage refused (full, or turned off). */
export class StorageWriteError extends Error {
  constructor(
    readonly key: string,
    readonly cause: unknown,
  ) {
    super(`local storage refused "${key}": ${cause instanceof Error ? cause.message : String(cause)}`);
    this.name = "StorageWriteError";
  }
}

function readKey(key: string): string | null {
  try {
    return ls()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes (or with null removes) a key; a storage that refuses it (full, turned off) throws. */
function writeKey(key: string, value: string | null): void {
  const s = ls();
  if (!s) {
    if (value === null) return;
    throw new StorageWriteError(key, new Error("no local storage"));
  }
  try {
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch (e) {
    throw new StorageWriteError(key, e);
  }
}

function trimmedOrNull(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const t = v.trim();
  return t === "" ? null : t;
}

// ---- module state -------------------------------------------------------

function initialServerUrl(): string {
  return trimmedOrNull(readKey(STORAGE.serverUrl)) ?? settings.defaultServerUrl;
}

export let serverUrl: string = initialServerUrl();

/** True when the shell's bridge exists on the window (fixed at load). */
export const isDesktopApp: boolean = shellBridge() !== null;

export function getServerUrl(): string {
  return serverUrl;
}

export function controlPlaneUrl(): string {
  return settings.controlPlaneUrl;
}

export function serviceKey(): string {
  return settings.serviceKey;
}

// ---- session state ------------------------------------------------------
// The setters throw `StorageWriteError` when the storage refuses the value: a sign-in that was not
// stored must not look like one.

export function setServerUrl(url: string | null | undefined): void {
  const t = trimmedOrNull(url);
  if (!t) return;
  const clean = t.replace(/\/+$/, "");
  if (!clean) return;
  writeKey(STORAGE.serverUrl, clean);
  serverUrl = clean;
}

export function setSessionToken(token?: string | null): void {
  writeKey(STORAGE.sessionToken, trimmedOrNull(token));
}

export function setWorkspaceId(id?: string | null): void {
  writeKey(STORAGE.workspaceId, trimmedOrNull(id));
}

export function setUserId(id: string | null | undefined): void {
  writeKey(STORAGE.userId, trimmedOrNull(id));
}

export function getUserId(): string | null {
  return trimmedOrNull(readKey(STORAGE.userId));
}

export function getSessionToken(): string | null {
  return trimmedOrNull(readKey(STORAGE.sessionToken));
}

export function getWorkspaceId(): string | null {
  return trimmedOrNull(readKey(STORAGE.workspaceId));
}

export function requireUserId(): string {
  const id = getUserId();
  if (!id) throw new Error(NO_USER_ID);
  return id;
}

// What the page keeps in memory of a user (caches of projects, threads, choices) is dropped when
// the sign-in ends: the next user in the same window, without a reload, must not see it.
const sessionEndHandlers = new Set<() => void>();

/** Runs `drop` whenever the sign-in ends in this page (sign-out, a rejected session). */
export function onSessionEnd(drop: () => void): () => void {
  sessionEndHandlers.add(drop);
  return () => void sessionEndHandlers.delete(drop);
}

/** The user and the server a cache of user data belongs to: a cache is valid for this key only. */
export function sessionKey(): string {
  return `${serverUrl}\n${getUserId() ?? ""}`;
}

/**
 * Signs out on this machine: the sign-in goes, and with it what the user left behind that the next
 * person must not see: unsent mail (new and replies), the list of failed recordings and the chat
 * session, and this window's notes on recordings offered and dismissed, and in this page's memory
 * the server address and every cache of user data (`onSessionEnd`). Settings of the machine
 * (language, tour, panel width) stay.
 */
export function clearSession(): void {
  for (const k of [
    STORAGE.serverUrl,
    STORAGE.sessionToken,
    STORAGE.workspaceId,
    STORAGE.userId,
    STORAGE.failedRecordings,
    STORAGE.demoSessionId,
  ]) {
    try {
      writeKey(k, null);
    } catch {
      /* storage unavailable: nothing to remove */
    }
  }
  try {
    const s = ls();
    if (s) {
      const drafts = Array.from({ length: s.length }, (_, i) => s.key(i)).filter(
        (k): k is string => k !== null && k.startsWith(STORAGE.mailDraftPrefix),
      );
      for (const k of drafts) s.removeItem(k);
    }
  } catch {
    /* storage unavailable */
  }
  try {
    for (const k of Object.values(SESSION_STORAGE)) sessionStorage.removeItem(k);
  } catch {
    /* storage unavailable */
  }
  // The next sign-in in this page starts from the default address, as a reload would.
  serverUrl = settings.defaultServerUrl;
  for (const drop of [...sessionEndHandlers]) {
    try {
      drop();
    } catch (e) {
      console.warn("Zwischenspeicher nicht geleert:", e);
    }
  }
}

// ---- header sets --------------------------------------------------------

export type Headers_ = Record<string, string>;

export function sessionHeaders(extra?: Headers_): Headers_ {
  const userId = requireUserId();
  const token = getSessionToken();
  return {
    Authorization: `Bearer ${token ?? serviceKey()}`,
    "X-User-Id": userId,
    ...(extra ?? {}),
  };
}

export function serviceKeyHeaders(): Headers_ {
  const h: Headers_ = { Authorization: `Bearer ${serviceKey()}` };
  const userId = getUserId();
  if (userId) h["X-User-Id"] = userId;
  return h;
}

/** Bearer header for control-plane calls that need a session, or null without one. */
export function controlPlaneBearer(): Headers_ | null {
  const token = getSessionToken();
  return token ? { Authorization: `Bearer ${token}` } : null;
}

// ---- retrying request ---------------------------------------------------

export interface RetryOptions {
  retries?: number;
  backoffMs?: number;
  timeoutMs?: number;
}

/** A signal that aborts when any of the given signals does. */
function anySignal(signals: AbortSignal[]): AbortSignal {
  const anyFn = (AbortSignal as unknown as { any?: (s: AbortSignal[]) => AbortSignal }).any;
  if (typeof anyFn === "function") return anyFn.call(AbortSignal, signals);
  const ctl = new AbortController();
  for (const s of signals) {
    if (s.aborted) {
      ctl.abort(s.reason);
      break;
    }
    s.addEventListener("abort", () => ctl.abort(s.reason), { once: true });
  }
  return ctl.signal;
}

/**
 * Sends a request, retrying thrown errors and 5xx answers with a growing
 * back-off. Each attempt is bounded by its own time-out, also when the caller
 * passes an abort signal of its own (both apply); the caller's abort is not retried.
 */
export async function fetchWithRetry(
  input: string,
  init: RequestInit = {},
  opts: RetryOptions = {},
): Promise<Response> {
  const retries = opts.retries ?? 4;
  const backoffMs = opts.backoffMs ?? 600;
  const timeoutMs = opts.timeoutMs ?? 8000;
  let lastError: unknown = null;
  for (let n = 0; n <= retries; n++) {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(new DOMException("timeout", "TimeoutError")), timeoutMs);
    const signal = init.signal ? anySignal([init.signal, ctl.signal]) : ctl.signal;
    try {
      const res = await fetch(input, { ...init, signal });
      clearTimeout(timer);
      if (res.status >= 500 && n < retries) {
        await sleep(backoffMs * (n + 1));
        continue;
      }
      return res;
    } catch (e) {
      clearTimeout(timer);
      // The caller's own cancellation ends the request at once; it is not a failure to retry.
      if (init.signal?.aborted) throw e;
      lastError = e;
      if (n < retries) await sleep(backoffMs * (n + 1));
    }
  }
  throw lastError ?? new Error("fetch failed");
}

// ---- session guard ------------------------------------------------------

let guardFired = false;

function requestAddress(input: unknown): string | null {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.href;
  if (input && typeof input === "object" && "url" in input) return String((input as Request).url);
  return null;
}

/** True when the address is on the stored knowledge server (same origin, under its path). */
export function isKnowledgeServerAddress(address: string, base: string = serverUrl): boolean {
  try {
    const a = new URL(address, typeof location !== "undefined" ? location.href : undefined);
    const b = new URL(base);
    if (a.origin !== b.origin) return false;
    const basePath = b.pathname.replace(/\/+$/, "");
    return basePath === "" || a.pathname === basePath || a.pathname.startsWith(basePath + "/");
  } catch {
    return false;
  }
}

/** The Authorization header a request is sent with, from its options or its request object. */
function authorizationOf(input: unknown, init?: RequestInit): string | null {
  const read = (h: HeadersInit | undefined): string | null => {
    if (!h) return null;
    if (typeof Headers !== "undefined" && h instanceof Headers) return h.get("authorization");
    if (Array.isArray(h)) return h.find(([k]) => k.toLowerCase() === "authorization")?.[1] ?? null;
    for (const [k, v] of Object.entries(h)) if (k.toLowerCase() === "authorization") return String(v);
    return null;
  };
  const own = read(init?.headers);
  if (own !== null) return own;
  if (typeof Request !== "undefined" && input instanceof Request) return input.headers.get("authorization");
  return null;
}

/** True when the request was sent with the signed-in user's session token. */
function carriesSession(input: unknown, init?: RequestInit): boolean {
  const token = getSessionToken();
  return token !== null && authorizationOf(input, init)?.trim() === `Bearer ${token}`;
}

/** Notes for the page loaded next that the server ended the sign-in (the intro says so once). */
function noteSessionEnded(): void {
  try {
    sessionStorage.setItem(SESSION_STORAGE.sessionEnded, "1");
  } catch {
    /* storage unavailable: the intro shows without the note */
  }
}

/** Whether the server ended the last sign-in in this window; the note is taken (once). */
export function takeSessionEnded(): boolean {
  try {
    const ended = sessionStorage.getItem(SESSION_STORAGE.sessionEnded) === "1";
    sessionStorage.removeItem(SESSION_STORAGE.sessionEnded);
    return ended;
  } catch {
    return false;
  }
}

export interface GuardTarget {
  fetch: typeof fetch;
  location: { assign(url: string): void };
}

/**
 * Wraps the window's request function: the first 401 from the knowledge server for a request
 * that carried the user's session ends the sign-in and starts the window over at "/". A refused
 * request sent with the service key says nothing about the session: it is logged and ignored.
 */
export function installUnauthorizedRedirect(target: GuardTarget): void {
  const previous = target.fetch;
  if (typeof previous !== "function") return;
  if ((previous as { __marlixGuard?: boolean }).__marlixGuard) return;
  const wrapped = async function (this: unknown, input: RequestInfo | URL, init?: RequestInit) {
    const res = await previous.call(target, input, init);
    try {
      const address = requestAddress(input);
      if (res.status === 401 && address && !guardFired && isKnowledgeServerAddress(address)) {
        if (carriesSession(input, init)) {
          guardFired = true;
          clearSession();
          noteSessionEnded();
          target.location.assign("/");
        } else {
          console.warn("401 ohne Sitzung ignoriert (Dienstschlüssel abgelehnt):", new URL(address, serverUrl).pathname);
        }
      }
    } catch {
      /* the guard never disturbs the answer */
    }
    return res;
  } as typeof fetch & { __marlixGuard?: boolean };
  wrapped.__marlixGuard = true;
  target.fetch = wrapped;
}

if (typeof window !== "undefined" && typeof window.fetch === "function") {
  installUnauthorizedRedirect(window as unknown as GuardTarget);
}

// ---- native bridge and scheme check ------------------------------------

export function nativeBridge(): MarlixBridge | null {
  return isDesktopApp ? shellBridge() : null;
}

const schemeCache = new Map<string, boolean>();

export async function isSchemeHandled(scheme: string): Promise<boolean> {
  if (!nativeBridge()) return false;
  const key = scheme.toLowerCase();
  const cached = schemeCache.get(key);
  if (cached !== undefined) return cached;
  let handled: boolean;
  try {
    handled = Boolean(await invoke("url_scheme_handled", { scheme: key }));
  } catch {
    handled = true;
  }
  schemeCache.set(key, handled);
  return handled;
}

// ---- answer helpers -----------------------------------------------------

export async function bodyText(res: Response): Promise<string> {
  try {
    return await res.text();
  } catch {
    return "";
  }
}

export { errorMessage } from "../util";

/** The server's "detail" when the body is JSON with one, else "HTTP <status>". */
export async function detailOrStatus(res: Response): Promise<string> {
  const text = await bodyText(res);
  try {
    const j = JSON.parse(text);
    const d = j?.detail;
    if (typeof d === "string" && d !== "") return d;
    if (d && typeof d === "object" && typeof d.error === "string") return d.error;
    if (d !== undefined && d !== null) return JSON.stringify(d);
  } catch {
    /* not JSON */
  }
  return `HTTP ${res.status}`;
}
