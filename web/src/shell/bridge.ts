// Page side of the desktop shell's bridge. The shell injects `window.__MARLIX__`
// into the top frame of our own pages; in a plain browser it is absent. Calls and events go
// through the typed functions below, which take their names and shapes from the contract.
import type {
  CommandArgs,
  CommandName,
  CommandResult,
  NativeEventHandlers,
  NativeEventName,
  NativeEvents,
  WindowLabel,
} from "./contract";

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
  /** Server addresses the program was started with (only its window tests name any). */
  readonly servers?: { readonly knowledge?: string; readonly controlPlane?: string };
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

/** The arguments of a command: optional where it takes none. */
export type InvokeArgs<C extends CommandName> =
  Record<string, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

/** Calls a command of the contract; rejections become an Error with the native message. */
export async function invoke<C extends CommandName>(cmd: C, ...args: InvokeArgs<C>): Promise<CommandResult<C>> {
  const b = requireBridge();
  try {
    // The native side answers what the contract names for this command.
    return (await b.invoke(cmd, (args[0] ?? {}) as Record<string, unknown>)) as CommandResult<C>;
  } catch (e) {
    throw asError(e);
  }
}

/** Follows a native event of the contract. */
export async function listen<E extends NativeEventName>(
  event: E,
  cb: (e: ShellEvent<NativeEvents[E]>) => void,
): Promise<() => void> {
  return requireBridge().listen(event, cb as (e: ShellEvent) => void);
}

/**
 * Follows several native events, one handler each (a handler gets the event's payload); the
 * returned function ends them all, also those whose subscription is still on its way.
 * Outside the desktop application nothing is followed.
 */
export function listenAll(handlers: NativeEventHandlers): () => void {
  const bridge = shellBridge();
  if (!bridge) return () => {};
  const offs: (() => void)[] = [];
  let alive = true;
  for (const [name, fn] of Object.entries(handlers) as [NativeEventName, (payload: unknown) => void][]) {
    bridge
      .listen(name, (e) => fn(e?.payload))
      .then((off) => (alive ? offs.push(off) : off()))
      .catch(() => {});
  }
  return () => {
    alive = false;
    for (const off of offs) off();
  };
}

/** Sends an event of the contract to the native side and every window. */
export async function emit<E extends NativeEventName>(event: E, payload: NativeEvents[E]): Promise<void> {
  return requireBridge().emit(event, payload);
}

/** Sends an event of the contract to one window only. */
export async function emitTo<E extends NativeEventName>(
  label: WindowLabel,
  event: E,
  payload: NativeEvents[E],
): Promise<void> {
  return requireBridge().emitTo(label, event, payload);
}

export function currentWindowLabel(): string | null {
  return shellBridge()?.windowLabel ?? null;
}
