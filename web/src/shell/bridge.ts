// Page side of the desktop shell's bridge. The shell injects `window.__MARLIX__`
// into the top frame of our own pages; in a plain browser it is absent.

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
  windowLabel?: string;
}

export interface MarlixBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (e: ShellEvent) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  readonly windowLabel: string;
}

declare global {
  interface Window {
    __MARLIX__?: MarlixBridge;
  }
}

/** The injected bridge, or null outside the desktop application. */
export function shellBridge(): MarlixBridge | null {
  if (typeof window === "undefined") return null;
  const b = window.__MARLIX__;
  return b && typeof b.invoke === "function" ? b : null;
}

export function inDesktopShell(): boolean {
  return shellBridge() !== null;
}

export const NOT_IN_DESKTOP = "Nur in der Desktop-App verfügbar";

function requireBridge(): MarlixBridge {
  const b = shellBridge();
  if (!b) throw new Error(NOT_IN_DESKTOP);
  return b;
}

/** Rejections of the bridge carry a string; callers get an Error with that text. */
function asError(e: unknown): Error {
  if (e instanceof Error) return e;
  return new Error(typeof e === "string" ? e : String(e));
}

export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = requireBridge();
  try {
    return (await b.invoke(cmd, args ?? {})) as T;
  } catch (e) {
    throw asError(e);
  }
}

export async function listen<T = unknown>(
  event: string,
  cb: (e: ShellEvent<T>) => void,
): Promise<() => void> {
  return requireBridge().listen(event, cb as (e: ShellEvent) => void);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  return requireBridge().emit(event, payload);
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return requireBridge().emitTo(label, event, payload);
}

export function currentWindowLabel(): string | null {
  return shellBridge()?.windowLabel ?? null;
}
