// Wrappers of the native commands. Each fixes the command name and argument
// keys and decides what happens in a plain browser.
import { NOT_IN_DESKTOP, invoke } from "../../shell/bridge";
import { errorMessage, nativeBridge, requireUserId, serverUrl, serviceKey } from "./core";

// The one text for "only in the desktop application", and its forms in the wrappers' messages.
export const ONLY_DESKTOP = NOT_IN_DESKTOP;
const onlyDesktopLower = ONLY_DESKTOP.charAt(0).toLowerCase() + ONLY_DESKTOP.slice(1);
export const ACTION_ONLY_DESKTOP = onlyDesktopLower;
export const REC_ONLY_DESKTOP = "Recording " + onlyDesktopLower;
export const TOAST_ONLY_DESKTOP = "Meeting-Toast " + onlyDesktopLower;
/** The window wrappers' error text: the same without its verb. */
const WINDOW_ONLY_DESKTOP = onlyDesktopLower.replace(/ verfügbar$/, "");

export interface UploadRequest {
  apiUrl: string;
  apiKey: string;
  userId: string;
}

function buildUploadRequest(): UploadRequest {
  return { apiUrl: serverUrl, apiKey: serviceKey(), userId: requireUserId() };
}

/** Calls a command; outside the desktop application throws the given text. */
async function call<T>(notDesktop: string, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!nativeBridge()) throw new Error(notDesktop);
  return invoke<T>(cmd, args);
}

/** Calls a command; outside the desktop application answers the neutral value. */
async function callOr<T>(neutral: T, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!nativeBridge()) return neutral;
  return invoke<T>(cmd, args);
}

// The records the native commands answer, as the native side writes them.

/** "rec_start" */
export interface StartResult {
  mic_device: string;
  sys_device: string;
  mic_sample_rate: number;
  sys_sample_rate: number;
}
/** "rec_stop_and_upload", "rec_retry_upload": the knowledge server's upload answer. */
export interface StopResult {
  markdown_path: string;
  audio_path: string;
  transcript: string;
  ingest_triggered: boolean;
}
export type RecordingStateName = "idle" | "recording" | "paused";
/** "rec_status" */
export interface RecordingMeta {
  state: RecordingStateName;
  title: string | null;
  started_at: string | null;
  elapsed_seconds: number;
  mic_samples: number;
  sys_samples: number;
  mic_device: string | null;
  sys_device: string | null;
}
/** An element of "rec_list_devices". */
export interface AudioDevice {
  name: string;
  /** "input" or "output" (other texts are kept as they come). */
  kind: "input" | "output" | (string & {});
  is_default: boolean;
}
/** An element of "rec_list_orphaned" (the native side writes every field; callers may hold partial rows). */
export interface PendingRecording {
  sessionPath?: string;
  title?: string;
  startedAt?: string;
  durationSeconds?: number;
  sizeBytes?: number;
  uploaded?: boolean;
  uploading?: boolean;
}
/** "rec_get_user_settings", "rec_set_user_settings" */
export interface UserSettings {
  mic_device: string | null;
  sys_device: string | null;
}
/** "voice_start" */
export interface VoiceStartResult {
  sample_rate: number;
  channels: number;
  device: string;
}
/** "voice_stop" */
export interface VoiceStopResult {
  wav_base64: string;
  duration_secs: number;
  sample_rate: number;
  channels: number;
}
/** "rec_check_mic_permission": lower case from the native side; "NotApplicable" in a browser. */
export type MicPermission = string;
/** A queued action of the meeting prompt, as the prompt page sent it. */
export type MeetingAction = Record<string, unknown>;

export const recStart = (args: { title?: string | null; micDevice?: string | null; sysDevice?: string | null }) =>
  call<StartResult>(REC_ONLY_DESKTOP, "rec_start", { ...args });
export const recStatus = () => call<RecordingMeta>(REC_ONLY_DESKTOP, "rec_status");
export const recListDevices = () => call<AudioDevice[]>(REC_ONLY_DESKTOP, "rec_list_devices");

export async function recStopAndUpload(): Promise<StopResult> {
  if (!nativeBridge()) throw new Error(REC_ONLY_DESKTOP);
  return call<StopResult>(REC_ONLY_DESKTOP, "rec_stop_and_upload", { req: buildUploadRequest() });
}

export async function recRetryUpload(sessionPath: string): Promise<StopResult> {
  if (!nativeBridge()) throw new Error(REC_ONLY_DESKTOP);
  return call<StopResult>(REC_ONLY_DESKTOP, "rec_retry_upload", { sessionPath, req: buildUploadRequest() });
}

export const recCaptureVoiceReference = (micDevice: string | null, seconds = 6) =>
  call<unknown>(REC_ONLY_DESKTOP, "rec_capture_voice_reference", { micDevice, seconds });

export const recOpenWindow = () => call<void>(ONLY_DESKTOP, "rec_open_window");
export const recCloseWindow = () => call<void>(ONLY_DESKTOP, "rec_close_window");
export const recCancel = () => call<void>(ONLY_DESKTOP, "rec_cancel");
export const voiceStart = () => call<VoiceStartResult>(ONLY_DESKTOP, "voice_start");
export const voiceStop = () => call<VoiceStopResult>(ONLY_DESKTOP, "voice_stop");
export const voiceCancel = () => callOr<void>(undefined, "voice_cancel");
export const recPause = () => callOr<void>(undefined, "rec_pause");
export const recResume = () => callOr<void>(undefined, "rec_resume");
export const recRequestMicPermission = () => callOr<void>(undefined, "rec_request_mic_permission");
export const recCheckMicPermission = () => callOr<MicPermission>("NotApplicable", "rec_check_mic_permission");

export async function recListOrphaned(): Promise<PendingRecording[]> {
  const b = nativeBridge();
  if (!b) return [];
  try {
    const rows = await b.invoke("rec_list_orphaned", {});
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
  callOr<UserSettings>({ mic_device: null, sys_device: null }, "rec_get_user_settings");
export const recSetUserSettings = (settings: UserSettings) =>
  callOr<void>(undefined, "rec_set_user_settings", { settings });

export async function recSetUploadCredentials(): Promise<void> {
  const b = nativeBridge();
  if (!b) return;
  try {
    await b.invoke("rec_set_upload_credentials", { req: buildUploadRequest() });
  } catch (e) {
    console.debug("rec_set_upload_credentials:", errorMessage(e));
  }
}

export async function recHasVoiceReference(): Promise<boolean> {
  const b = nativeBridge();
  if (!b) return false;
  try {
    return Boolean(await b.invoke("rec_has_voice_reference", {}));
  } catch {
    return false;
  }
}

export async function recGetVoiceReference(): Promise<string | null> {
  const b = nativeBridge();
  if (!b) return null;
  try {
    const v = await b.invoke("rec_get_voice_reference", {});
    return typeof v === "string" ? v : null;
  } catch {
    return null;
  }
}

export const meetingToastShow = (payload: unknown) => call<void>(TOAST_ONLY_DESKTOP, "meeting_toast_show", { payload });
export const meetingToastResize = (height: number) => callOr<void>(undefined, "meeting_toast_resize", { height });
export const meetingToastClose = () => callOr<void>(undefined, "meeting_toast_close");
export const meetingActionPush = (payload: MeetingAction) =>
  call<void>(ACTION_ONLY_DESKTOP, "meeting_action_push", { payload });
export const meetingActionsTake = () => callOr<MeetingAction[]>([], "meeting_actions_take");
export const meetingWatchStart = (provider: string, micPids?: number[] | null) =>
  callOr<void>(undefined, "meeting_watch_start", { provider, micPids: micPids ?? null });
export const meetingWatchStop = () => callOr<void>(undefined, "meeting_watch_stop");

export interface ToastDevices {
  eingabe: string | null;
  ausgabe: string | null;
  liste: AudioDevice[];
}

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

async function showWindow(cmd: string, payload: unknown): Promise<{ ok: true } | { ok: false; fehler: string }> {
  const b = nativeBridge();
  if (!b) return { ok: false, fehler: WINDOW_ONLY_DESKTOP };
  try {
    await b.invoke(cmd, { payload });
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
