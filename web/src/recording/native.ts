// Wrappers of the recording engine's native commands: recording, dictation, devices, settings,
// left-over recordings and the voice reference. Each fixes the command name and argument keys and
// decides what happens in a plain browser.
import { invoke } from "../shell/bridge";
import type { CommandArgs, PendingRecording, StopResult, UploadRequest, UserSettings } from "../shell/contract";
import { errorMessage, nativeBridge, requireUserId, serverUrl, serviceKey } from "../lib/api/core";
import { ONLY_DESKTOP, REC_ONLY_DESKTOP, call, callOr } from "../lib/api/native";

export type {
  AudioDevice,
  MicPermission,
  PendingRecording,
  RecordingMeta,
  RecordingStateName,
  StartResult,
  StopResult,
  UploadRequest,
  UserSettings,
  VoiceStartResult,
  VoiceStopResult,
} from "../shell/contract";

function buildUploadRequest(): UploadRequest {
  return { apiUrl: serverUrl, apiKey: serviceKey(), userId: requireUserId() };
}

export const recStart = (args: CommandArgs<"rec_start">) => call(REC_ONLY_DESKTOP, "rec_start", { ...args });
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
    return Array.isArray(rows) ? rows : [];
  } catch (e) {
    console.warn("rec_list_orphaned failed:", e);
    return [];
  }
}

export async function recListFailed(): Promise<PendingRecording[]> {
  const rows = await recListOrphaned();
  return rows.filter((r) => !r.uploading && !r.uploaded);
}

export const recGetUserSettings = () => callOr({ mic_device: null, sys_device: null }, "rec_get_user_settings");
export const recSetUserSettings = (settings: UserSettings) => callOr(undefined, "rec_set_user_settings", { settings });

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
