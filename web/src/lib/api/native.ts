// What the features' wrappers of the native commands share: the call that fixes what happens in a
// plain browser, the texts for "only in the desktop application" and the window commands' answer.
// The wrappers themselves live with the features that own the commands (recording/native.ts,
// meeting/native.ts, recap/native.ts).
import { NOT_IN_DESKTOP, invoke, type InvokeArgs } from "../../shell/bridge";
import type { CommandResult, NativeCommands, WindowPayload } from "../../shell/contract";
import { errorMessage, nativeBridge } from "./core";

type NativeCommandName = keyof NativeCommands;

// The one text for "only in the desktop application", and its forms in the wrappers' messages.
export const ONLY_DESKTOP = NOT_IN_DESKTOP;
const onlyDesktopLower = ONLY_DESKTOP.charAt(0).toLowerCase() + ONLY_DESKTOP.slice(1);
export const ACTION_ONLY_DESKTOP = onlyDesktopLower;
export const REC_ONLY_DESKTOP = "Recording " + onlyDesktopLower;
export const TOAST_ONLY_DESKTOP = "Meeting-Toast " + onlyDesktopLower;
/** The window wrappers' error text: the same without its verb. */
const WINDOW_ONLY_DESKTOP = onlyDesktopLower.replace(/ verfügbar$/, "");

/** Calls a command; outside the desktop application throws the given text. */
export async function call<C extends NativeCommandName>(
  notDesktop: string,
  cmd: C,
  ...args: InvokeArgs<C>
): Promise<CommandResult<C>> {
  if (!nativeBridge()) throw new Error(notDesktop);
  return invoke(cmd, ...args);
}

/** Calls a command; outside the desktop application answers the neutral value. */
export async function callOr<C extends NativeCommandName>(
  neutral: CommandResult<C>,
  cmd: C,
  ...args: InvokeArgs<C>
): Promise<CommandResult<C>> {
  if (!nativeBridge()) return neutral;
  return invoke(cmd, ...args);
}

export async function showWindow(
  cmd: "recap_show" | "vorbereiten_show",
  payload: WindowPayload,
): Promise<{ ok: true } | { ok: false; fehler: string }> {
  if (!nativeBridge()) return { ok: false, fehler: WINDOW_ONLY_DESKTOP };
  try {
    await invoke(cmd, { payload });
    return { ok: true };
  } catch (e) {
    return { ok: false, fehler: typeof e === "string" ? e : errorMessage(e) };
  }
}
