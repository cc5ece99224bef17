// Connecting an outside account: the authorisation page opens in the user's
// browser, and the knowledge server is polled until the flow has ended.
import { isDesktopApp, openExternal } from "../lib/api";
import { pollOAuthFlow, startConnect } from "./api";
import { emitPageEvent } from "../shell/pageEvents";

export const POLL_INTERVAL_MS = 1500;
export const POLL_LIMIT_MS = 180_000;

/** Tells every listener of the page that the set of accounts changed. */
export function notifyAccountsChanged(): void {
  emitPageEvent("accounts-changed");
}

/**
 * In a plain browser: an empty browsing context opened while the click still
 * counts as the user's, so the authorisation page is not blocked as a pop-up.
 * Its opener is cleared at once: the outside page never reaches back to ours.
 */
export function openBlankContext(): Window | null {
  if (isDesktopApp) return null;
  let w: Window | null;
  try {
    w = window.open("", "_blank");
  } catch {
    return null;
  }
  if (w) {
    try {
      w.opener = null;
    } catch {
      /* already detached */
    }
  }
  return w;
}

export function closeContext(w: Window | null): void {
  try {
    w?.close();
  } catch {
    /* gone already */
  }
}

/** Shows the authorisation page: the system browser in the desktop app, else the prepared context. */
export async function openAuthPage(url: string, ctx: Window | null = null): Promise<void> {
  if (isDesktopApp) {
    await openExternal(url);
    return;
  }
  if (ctx && !ctx.closed) {
    try {
      ctx.location.href = url;
      return;
    } catch {
      /* fall through to a new context */
    }
  }
  try {
    window.open(url, "_blank", "noopener,noreferrer");
  } catch {
    /* nothing else to try */
  }
}

export type PollOutcome = { status: "completed" } | { status: "failed"; message: string } | { status: "ended" };

export interface PollOptions {
  intervalMs?: number;
  limitMs?: number;
  /** Stops the polling early (the outcome is then "ended"). */
  signal?: AbortSignal;
  failedText: string;
}

const wait = (ms: number, signal?: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener(
      "abort",
      () => {
        clearTimeout(timer);
        resolve();
      },
      { once: true },
    );
  });

/** Polls the flow until it completes or fails, or until the time limit passes. */
export async function pollConnection(stateToken: string, opts: PollOptions): Promise<PollOutcome> {
  const interval = opts.intervalMs ?? POLL_INTERVAL_MS;
  const deadline = Date.now() + (opts.limitMs ?? POLL_LIMIT_MS);
  while (Date.now() < deadline && !opts.signal?.aborted) {
    await wait(interval, opts.signal);
    if (opts.signal?.aborted) break;
    let r: { status?: string; error_message?: string } | null;
    try {
      r = await pollOAuthFlow(stateToken);
    } catch {
      r = null; // a failed poll counts as still pending
    }
    if (r?.status === "completed") return { status: "completed" };
    if (r?.status === "failed") {
      const msg =
        typeof r.error_message === "string" && r.error_message.trim() !== "" ? r.error_message : opts.failedText;
      return { status: "failed", message: msg };
    }
  }
  return { status: "ended" };
}

export interface ConnectResult {
  /** The error to show when the flow could not start or failed. */
  error?: string;
  completed?: boolean;
}

/**
 * The whole flow: prepare the context, start, open the page, poll when the server
 * gave a state token. Banners pass `prepareContext: false` and open through `openExternal`.
 */
export async function connectAccount(
  kind: string,
  opts: { failedText: string; prepareContext?: boolean; signal?: AbortSignal; intervalMs?: number; limitMs?: number },
): Promise<ConnectResult> {
  const ctx = opts.prepareContext === false ? null : openBlankContext();
  const r = await startConnect(kind);
  if (r?.error) {
    closeContext(ctx);
    return { error: String(r.error) };
  }
  if (typeof r?.auth_url !== "string" || r.auth_url === "") {
    closeContext(ctx);
    return {};
  }
  if (opts.prepareContext === false) await openExternal(r.auth_url);
  else await openAuthPage(r.auth_url, ctx);
  if (typeof r.state_token !== "string" || r.state_token === "") return {};
  const out = await pollConnection(r.state_token, opts);
  if (out.status === "completed") return { completed: true };
  if (out.status === "failed") return { error: out.message };
  return {};
}
