// Wrappers of the meeting prompt's, the meeting watch's and the preparation window's native
// commands. Each fixes the command name and argument keys and decides what happens in a plain browser.
import type {
  AudioDevice,
  MeetingAction,
  PromptPayload,
  ToastDevices,
  UserSettings,
  WindowPayload,
} from "../shell/contract";
import { nativeBridge } from "../lib/api/core";
import { ACTION_ONLY_DESKTOP, TOAST_ONLY_DESKTOP, call, callOr, showWindow } from "../lib/api/native";
import { recGetUserSettings, recListDevices } from "../recording/native";

export type { MeetingAction, PromptPayload, ToastDevices } from "../shell/contract";

export const meetingToastShow = (payload: PromptPayload) => call(TOAST_ONLY_DESKTOP, "meeting_toast_show", { payload });
export const meetingToastResize = (height: number) => callOr(undefined, "meeting_toast_resize", { height });
export const meetingToastClose = () => callOr(undefined, "meeting_toast_close");
export const meetingActionPush = (payload: MeetingAction) =>
  call(ACTION_ONLY_DESKTOP, "meeting_action_push", { payload });
export const meetingActionsTake = () => callOr([], "meeting_actions_take");
export const meetingWatchStart = (provider: string, micPids?: number[] | null) =>
  callOr(undefined, "meeting_watch_start", { provider, micPids: micPids ?? null });
export const meetingWatchStop = () => callOr(undefined, "meeting_watch_stop");

export async function geraeteFuerToast(): Promise<ToastDevices | null> {
  if (!nativeBridge()) return null;
  try {
    const [devices, settings] = await Promise.all([
      recListDevices().catch(() => [] as AudioDevice[]),
      recGetUserSettings().catch(() => ({}) as Partial<UserSettings>),
    ]);
    if (!Array.isArray(devices) || devices.length === 0) return null;
    return { eingabe: settings?.mic_device ?? null, ausgabe: settings?.sys_device ?? null, liste: devices };
  } catch {
    return null;
  }
}

export const vorbereitenFensterZeigen = (payload: WindowPayload) => showWindow("vorbereiten_show", payload);
