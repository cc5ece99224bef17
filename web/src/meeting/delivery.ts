// Delivers a prompt action to the native side: the command first, the event bus as fallback.
import { meetingActionPush, type MeetingAction } from "./native";
import { recLog } from "../lib/appLog";
import { emit } from "../shell/bridge";
import { errorMessage } from "../lib/util";

/** The action as the log shows it: without titles, and links without their parameters (a join link's password). */
export function actionForLog(action: MeetingAction): string {
  return JSON.stringify(action, (key, value: unknown) => {
    if (typeof value !== "string") return value;
    if (/^(title|titel|subject)$/i.test(key)) return "<redigiert>";
    const cut = value.search(/[?#]/);
    return cut >= 0 && /^[a-z][a-z0-9+.-]*:\/\//i.test(value) ? value.slice(0, cut) : value;
  });
}

export async function deliverAction(action: MeetingAction): Promise<void> {
  const shown = actionForLog(action);
  recLog("TOAST Klick: " + shown);
  try {
    await meetingActionPush(action);
    recLog("TOAST zugestellt (invoke): " + shown);
    return;
  } catch (e) {
    recLog("TOAST invoke fehlgeschlagen: " + errorMessage(e) + " — Fallback Event", "warn");
  }
  try {
    await emit("meeting-toast-action", action);
    recLog("TOAST zugestellt (event): " + shown);
  } catch (e) {
    recLog("TOAST Event fehlgeschlagen: " + errorMessage(e), "error");
  }
}
