// Wrappers of the native commands. Each fixes the command name and argument
// keys and decides what happens in a plain browser.
import { NOT_IN_DESKTOP, invoke, type InvokeArgs } from "../../shell/bridge";
import type {
  AudioDevice,
  CommandResult,
  MeetingAction,
  NativeCommands,
  PendingRecording,
  PromptPayload,
  StopResult,
  ToastDevices,
  UploadRequest,
  UserSettings,
} from "../../shell/contract";
import { errorMessage, nativeBridge, requireUserId, serverUrl, serviceKey } from "./core";

type NativeCommandName = keyof NativeCommands;

// The one text for "only in the desktop application", and its forms in the wrappers' messages.
export const ONLY_DESKTOP = NOT_IN_DESKTOP;
const onlyDesktopLower = ONLY_DESKTOP.charAt(0).toLowerCase() + ONLY_DESKTOP.slice(1);
export const ACTION_ONLY_DESKTOP = onlyDesktopLower;
export const REC_ONLY_DESKTOP = "Recording " + onlyDesktopLower;
export const TOAST_ONLY_DESKTOP = "Meeting-Toast " + onlyDesktopLower;
/** The window wrappers' error text: the same without its verb. */
const WINDOW_ONLY_DESKTOP = onlyDesktopLower.replace(/ verfügbar$/, "");

function buildUploadRequest(): UploadRequest {
  return { apiUrl: serverUrl, apiKey: serviceKey(), userId: requireUserId() };
}

/** Calls a command; outside the desktop application throws the given text. */
async function call<C extends NativeCommandName>(notDesktop: string, cmd: C, ...args: InvokeArgs<C>): Promise<CommandResult<C>> {
  if (!nativeBridge()) throw new Error(notDesktop);
  return invoke(cmd, ...args);
}

/** Calls a command; outside the desktop application answers the neutral value. */
async function callOr<C extends NativeCommandName>(neutral: CommandResult<C>, cmd: C, ...args: InvokeArgs<C>): Promise<CommandResult<C>> {
  if (!nativeBridge()) return neutral;
  return invoke(cmd, ...args);
}

export type {
  AudioDevice,
  MeetingAction,
  MicPermission,
  PendingRecording,
  PromptPayload,
  RecordingMeta,
  RecordingStateName,
  StartResult,
  StopResult,
  ToastDevices,
  UploadRequest,
  UserSettings,
  VoiceStartResult,
  VoiceStopResult,
} from "../../shell/contract";

export const recStart = (args: { title?: string | null; micDevice?: string | null; sysDevice?: string | null }) =>
  call(REC_ONLY_DESKTOP, "rec_start", { ...args });
export const recStatus = () => call(REC_ONLY_DESKTOP, "rec_status");
export const recListDevices = () => call(REC_ONLY_DESKTOP, "rec_list_devices");

export async function recStopAndUpload(): Promise<StopResult> {
  if (!nativeBridge()) throw new Error(REC_ONLY_DESKTOP);
  return call(REC_ONLY_DESKTOP, "rec_stop_and_upload", { req: buildUploadRequest() });
}

export async function recRetryUpload(sessionPath: string): Promise<StopResult> {
  if (!nativeBridge()) throw new Error(REC_ONLY_DESKTOP);
  return call(REC_ONLY_DESKTOP, "rec_retry_upload", { sessionPath, req: buildUploadRequest() });
}

export const recCaptureVoiceReference = (micDevice: string | null, seconds = 6) =>
  call(REC_ONLY_DESKTOP, "rec_capture_voice_reference", { micDevice, seconds });

export const recOpenWindow = () => call(ONLY_DESKTOP, "rec_open_window");
export const recCloseWindow = () => call(ONLY_DESKTOP, "rec_close_window");
export const recCancel = () => call(ONLY_DESKTOP, "rec_cancel");
export const voiceStart = () => call(ONLY_DESKTOP, "voice_start");
export const voiceStop = () => call(ONLY_DESKTOP, "voice_stop");
export const voiceCancel = () => callOr(undefined, "voice_cancel");
export const recPause = () => callOr(undefined, "rec_pause");
export const recResume = () => callOr(undefined, "rec_resume");
export const recRequestMicPermission = () => callOr(undefined, "rec_request_mic_permission");
export const recCheckMicPermission = () => callOr("NotApplicable", "rec_check_mic_permission");

export async function recListOrphaned(): Promise<PendingRecording[]> {
  if (!nativeBridge()) return [];
  try {
    const rows = await invoke("rec_list_orphaned");
    return Array.isArray(rows) ? (rows as PendingRecording[]) : [];
  } catch (e) {
    console.warn("rec_list_orphaned failed:", e);
    return [];
  }
}

export async function recListFailed(): Promise<PendingRecording[]> {
  const rows = await recListOrphaned();
  return rows.filter((r) => !r.uploading && !r.uploaded);
}

export const recGetUserSettings = () =>
  callOr({ mic_device: null, sys_device: null }, "rec_get_user_settings");
export const recSetUserSettings = (settings: UserSettings) =>
  callOr(undefined, "rec_set_user_settings", { settings });

export async function recSetUploadCredentials(): Promise<void> {
  if (!nativeBridge()) return;
  try {
    await invoke("rec_set_upload_credentials", { req: buildUploadRequest() });
  } catch (e) {
    console.debug("rec_set_upload_credentials:", errorMessage(e));
  }
}

/** Sign-out: the native side forgets the upload credentials it holds in memory. */
export async function recClearUploadCredentials(): Promise<void> {
  if (!nativeBridge()) return;
  try {
    await invoke("rec_clear_upload_credentials");
  } catch (e) {
    console.debug("rec_clear_upload_credentials:", errorMessage(e));
  }
}

export async function recHasVoiceReference(): Promise<boolean> {
  if (!nativeBridge()) return false;
  try {
    return Boolean(await invoke("rec_has_voice_reference"));
  } catch {
    return false;
  }
}

export async function recGetVoiceReference(): Promise<string | null> {
  if (!nativeBridge()) return null;
  try {
    const v = await invoke("rec_get_voice_reference");
    return typeof v === "string" ? v : null;
  } catch {
    return null;
  }
}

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

async function showWindow(cmd: "recap_show" | "vorbereiten_show", payload: unknown): Promise<{ ok: true } | { ok: false; fehler: string }> {
  if (!nativeBridge()) return { ok: false, fehler: WINDOW_ONLY_DESKTOP };
  try {
    await invoke(cmd, { payload });
    return { ok: true };
  } catch (e) {
    return { ok: false, fehler: typeof e === "string" ? e : errorMessage(e) };
  }
}

export function recapFensterZeigen(recap: unknown) {
  const payload =
    recap && typeof recap === "object" && !Array.isArray(recap) ? { ...(recap as object), beitraege: [] } : recap;
  return showWindow("recap_show", payload);
}

export const vorbereitenFensterZeigen = (payload: unknown) => showWindow("vorbereiten_show", payload);
