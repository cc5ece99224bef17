// Delivers a prompt action to the native side: the command first, the event bus as fallback.
import { meetingActionPush, type MeetingAction } from "../lib/api/native";
import { recLog } from "../lib/appLog";
import { emit } from "../shell/bridge";
import { errorMessage } from "../lib/util";


export async function deliverAction(action: MeetingAction): Promise<void> {
  const shown = JSON.stringify(action);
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
