// Wrappers of the native commands. Each fixes the command name and argument
// keys and decides what happens in a plain browser.
import { errorMessage, nativeBridge, requireUserId, serverUrl, serviceKey } from "./core";

export const REC_ONLY_DESKTOP = "Recording nur in der Desktop-App verfügbar";
export const ONLY_DESKTOP = "Nur in der Desktop-App verfügbar";
export const TOAST_ONLY_DESKTOP = "Meeting-Toast nur in der Desktop-App verfügbar";
export const ACTION_ONLY_DESKTOP = "nur in der Desktop-App verfügbar";

export interface UploadRequest {
  apiUrl: string;
  apiKey: string;
  userId: string;
}

function buildUploadRequest(): UploadRequest {
  return { apiUrl: serverUrl, apiKey: serviceKey(), userId: requireUserId() };
}

function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(typeof e === "string" ? e : String(e));
}

/** Calls a command; outside the desktop application throws the given text. */
async function call<T>(notDesktop: string, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = nativeBridge();
  if (!b) throw new Error(notDesktop);
  try {
    return (await b.invoke(cmd, args)) as T;
  } catch (e) {
    throw asError(e);
  }
}

/** Calls a command; outside the desktop application answers the neutral value. */
async function callOr<T>(neutral: T, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = nativeBridge();
  if (!b) return neutral;
  try {
    return (await b.invoke(cmd, args)) as T;
  } catch (e) {
    throw asError(e);
  }
}

export type StartResult = Record<string, unknown>;
export type StopResult = Record<string, unknown>;
export type RecordingMeta = { state?: string; [k: string]: unknown };
export type AudioDevice = { id?: string; name?: string; [k: string]: unknown };
export type PendingRecording = { uploading?: boolean; uploaded?: boolean; [k: string]: unknown };
export type UserSettings = { mic_device: string | null; sys_device: string | null; [k: string]: unknown };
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
export const voiceStart = () => call<unknown>(ONLY_DESKTOP, "voice_start");
export const voiceStop = () => call<unknown>(ONLY_DESKTOP, "voice_stop");
export const voiceCancel = () => callOr<void>(undefined, "voice_cancel");
export const recPause = () => callOr<void>(undefined, "rec_pause");
export const recResume = () => callOr<void>(undefined, "rec_resume");
export const recRequestMicPermission = () => callOr<void>(undefined, "rec_request_mic_permission");
export const recCheckMicPermission = () => callOr<string>("NotApplicable", "rec_check_mic_permission");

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
  if (!b) return { ok: false, fehler: "nur in der Desktop-App" };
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
