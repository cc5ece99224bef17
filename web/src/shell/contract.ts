// The contract between the pages and the native side: every command of the native table
// (name → arguments, result), the shell's own service commands, every event between the native
// side and the windows (name → payload), and the events of the in-page bus. The names of the
// native table are listed once in native-commands.json, which the native table is checked against.

// ---- records of the native commands, as the native side writes them ----------------------------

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
  /** Where it is sent (server and user); null when that was never stored. */
  destination?: { apiUrl: string; userId: string } | null;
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
/** The server settings the native upload needs. */
export interface UploadRequest {
  apiUrl: string;
  apiKey: string;
  userId: string;
}

/** The input and output devices a prompt card offers. */
/** A due meeting on a reminder card of the meeting prompt. */
export interface MeetingToastItem {
  id: string;
  title: string;
  startTs: number;
  endTs: number | null;
  meetingUrl: string | null;
  provider: string | null;
}

export interface ToastDevices {
  eingabe: string | null;
  ausgabe: string | null;
  liste: AudioDevice[];
}

/** What the meeting prompt window shows: due reminders, a detected call, a processed recording, a call that ended. */
export type PromptPayload =
  | { kind: "reminder"; items: MeetingToastItem[]; geraete?: ToastDevices | null }
  | {
      kind: "detected";
      provider?: string | null;
      providerName?: string | null;
      watchProvider?: string | null;
      micPids?: number[] | null;
      geraete?: ToastDevices | null;
    }
  | { kind: "done"; title?: string; docId?: number | string | null; docTs?: number | string | null }
  | { kind: "app-quit"; provider?: string | null; providerName?: string | null; reason?: string | null };

type NoArgs = Record<string, never>;
type Command<A, R> = { args: A; result: R };
/** A window payload: the recap or the preparation, passed to its page as it is. */
type WindowPayload = { payload: unknown };

/** The native command table. */
export interface NativeCommands {
  capture_screenshot: Command<NoArgs, unknown>;
  meeting_action_push: Command<{ payload: MeetingAction }, void>;
  meeting_actions_take: Command<NoArgs, MeetingAction[]>;
  meeting_toast_close: Command<NoArgs, void>;
  meeting_toast_resize: Command<{ height: number }, void>;
  meeting_toast_show: Command<{ payload: PromptPayload }, void>;
  meeting_watch_start: Command<{ provider: string; micPids: number[] | null }, void>;
  meeting_watch_stop: Command<NoArgs, void>;
  rec_cancel: Command<NoArgs, void>;
  rec_capture_voice_reference: Command<{ micDevice: string | null; seconds: number }, unknown>;
  rec_check_mic_permission: Command<NoArgs, MicPermission>;
  rec_clear_upload_credentials: Command<NoArgs, void>;
  rec_close_window: Command<NoArgs, void>;
  rec_delete_orphan: Command<{ sessionPath: string }, void>;
  rec_dismiss_silence: Command<NoArgs, void>;
  rec_get_user_settings: Command<NoArgs, UserSettings>;
  rec_get_voice_reference: Command<NoArgs, unknown>;
  rec_has_voice_reference: Command<NoArgs, unknown>;
  rec_list_devices: Command<NoArgs, AudioDevice[]>;
  rec_list_orphaned: Command<NoArgs, unknown>;
  rec_log_path: Command<NoArgs, string>;
  rec_log_tail: Command<{ maxBytes?: number }, unknown>;
  rec_migrate_orphans: Command<NoArgs, unknown>;
  rec_open_window: Command<NoArgs, void>;
  rec_pause: Command<NoArgs, void>;
  rec_request_mic_permission: Command<NoArgs, void>;
  rec_resume: Command<NoArgs, void>;
  rec_retry_upload: Command<{ sessionPath: string; req: UploadRequest }, StopResult>;
  rec_reveal_log: Command<NoArgs, void>;
  rec_set_upload_credentials: Command<{ req: UploadRequest }, void>;
  rec_set_user_settings: Command<{ settings: UserSettings }, void>;
  rec_start: Command<{ title?: string | null; micDevice?: string | null; sysDevice?: string | null }, StartResult>;
  rec_status: Command<NoArgs, RecordingMeta>;
  rec_stop_and_upload: Command<{ req: UploadRequest }, StopResult>;
  recap_close: Command<NoArgs, void>;
  recap_show: Command<WindowPayload, void>;
  url_scheme_handled: Command<{ scheme: string }, unknown>;
  voice_cancel: Command<NoArgs, void>;
  voice_start: Command<NoArgs, VoiceStartResult>;
  voice_stop: Command<NoArgs, VoiceStopResult>;
  vorbereiten_close: Command<NoArgs, void>;
  vorbereiten_show: Command<WindowPayload, void>;
}

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";

export interface WebviewWindowOptions {
  label: string;
  url: string;
  title?: string;
  width?: number;
  height?: number;
  resizable?: boolean;
  focus?: boolean;
  transparent?: boolean;
}

export interface UpdateInfo {
  version: string;
  rid?: number;
  [k: string]: unknown;
}

/** The shell's own services ("plugin:<service>|<command>"). */
export interface ServiceCommands {
  "plugin:window|get_all_windows": Command<NoArgs, string[]>;
  "plugin:window|show": Command<{ label: string }, void>;
  "plugin:window|set_focus": Command<{ label: string }, void>;
  "plugin:window|unminimize": Command<{ label: string }, void>;
  "plugin:window|close": Command<{ label: string }, void>;
  "plugin:webview|create_webview_window": Command<{ options: WebviewWindowOptions }, void>;
  "plugin:log|log": Command<{ level: LogLevel; message: string; location: string | null }, void>;
  "plugin:notification|is_permission_granted": Command<NoArgs, boolean | null>;
  "plugin:notification|request_permission": Command<NoArgs, string>;
  "plugin:notification|notify": Command<{ options: { title: string; body?: string; sound?: string } }, void>;
  "plugin:shell|open": Command<{ path: string }, void>;
  "plugin:updater|configured": Command<NoArgs, boolean>;
  "plugin:updater|check": Command<NoArgs, UpdateInfo | null>;
  "plugin:updater|download_and_install": Command<{ rid: number | null; version: string }, void>;
  "plugin:process|restart": Command<NoArgs, void>;
  "plugin:process|exit": Command<{ code: number }, void>;
  "plugin:app|version": Command<NoArgs, string>;
}

export type Commands = NativeCommands & ServiceCommands;
export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandResult<C extends CommandName> = Commands[C]["result"];

// ---- events between the native side and the windows --------------------------------------------

/** A payload the native side writes; pages still read its fields with care. */
export interface NativeEvents {
  "rec-started": Record<string, unknown>;
  "rec-no-signal": unknown;
  "rec-no-signal-cleared": unknown;
  "rec-source-stalled": { mic?: unknown; sys?: unknown; error?: unknown } | null;
  "rec-source-recovered": unknown;
  "rec-auto-stop": unknown;
  "transcription-done": unknown;
  "transcription-failed": unknown;
  "meeting-app-quit": { provider?: unknown; reason?: unknown } | null;
  "upload-progress": { pct?: number; bytes?: number; total?: number; session_path?: string | null } | null;
  /** An upload has ended, either way; its folder is free again (listed as sent or as left over). */
  "upload-ended": { session_path?: string | null; ok?: boolean; error?: string | null } | null;
  "menu-check-updates": unknown;
  /** A prompt page's action sent over the event bus when the command failed. */
  "meeting-toast-action": MeetingAction;
}
export type NativeEventName = keyof NativeEvents;

/** One handler per event name, for pages that follow several native events at once. */
export type NativeEventHandlers = { [E in NativeEventName]?: (payload: NativeEvents[E]) => void };

// ---- a toast of the pages, as the in-page bus carries it -----------------------------------------

export type ToastKind = "success" | "info" | "loading" | "prompt";

export interface ToastAction {
  label: string;
  variant: "primary" | "secondary";
  onClick: () => void | Promise<void>;
}

export interface Toast {
  kind: ToastKind;
  text: string;
  body?: string;
  tag?: string;
  actions?: ToastAction[];
  /** A determinate progress 0..100, drawn as a bar under the text. */
  progress?: number;
  /**
   * Shown only while no other toast is up: a progress report never pushes a warning or a
   * question away. Another toast with the same tag is updated in place.
   */
  passive?: boolean;
}

// ---- events of the in-page bus ------------------------------------------------------------------

/** Detail of "compose-mail": a draft for the mail panel (its fields are checked there). */
export type ComposeMailDetail = unknown;
/** Detail of "compose-event": a draft for the calendar (its fields are checked there). */
export type ComposeEventDetail = unknown;

/**
 * The events through which parts of a page steer each other. They travel as window events named
 * "marlix:<name>" with the detail below, so scripts outside the modules (tests, the shell) can
 * raise and follow them as well.
 */
export interface PageEvents {
  ask: { text: string };
  answer: { text: string };
  "accounts-changed": void;
  "compose-event": ComposeEventDetail;
  "compose-mail": ComposeMailDetail;
  "embed-artifact": { docId: number | string; kind: string; nonce: number; keepLineage?: boolean };
  "join-meeting": { title?: unknown; provider?: unknown; hasUrl?: boolean; micPids?: unknown; micDevice?: unknown; sysDevice?: unknown };
  lightbox: { src: string; alt?: string };
  "open-calendar-event": unknown;
  "open-recording-review": { docId: unknown; ts: unknown; title: unknown };
  "open-security": void;
  "preview-doc": { docId: number | string; highlight: string | null };
  "start-recording": void;
  tastentour: void;
  toast: { toast: Toast; durationMs?: number };
  "toast:hide": { tag?: string };
  /** The key of the to-do row that opened; the others close. */
  "todo-expand": unknown;
  "update-downloading": { version: string };
  "update-ready": { version: string };
}
export type PageEventName = keyof PageEvents;
