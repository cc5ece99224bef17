// The contract between the pages and the native side: every command of the native table
// (name → arguments, result), the shell's own service commands, every event between the native
// side and the windows (name → payload), and the events of the in-page bus. The names of the
// native table and the argument keys of each (required or optional) are listed once in
// native-commands.json, which both the native table and this contract are checked against; the
// events with their payloads in native-events.json, which this contract and every event the
// native tests see sent are checked against.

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
  kind: "input" | "output";
  is_default: boolean;
}
/** An element of "rec_list_orphaned": a recording folder that was not sent (or is being sent). */
export interface PendingRecording {
  sessionPath: string;
  title: string;
  /** RFC 3339, as the folder's metadata holds it (may be empty). */
  startedAt: string;
  /** Null when the length could not be read. */
  durationSeconds: number | null;
  sizeBytes: number;
  uploaded: boolean;
  uploading: boolean;
  /** Where it is sent (server and user); null when that was never stored. */
  destination: { apiUrl: string; userId: string } | null;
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
export type MicPermission =
  "notdetermined" | "restricted" | "denied" | "authorized" | "notapplicable" | "NotApplicable";
/** The buttons of the meeting prompt's cards. */
export type MeetingActionKind = "join" | "snooze" | "prepare" | "open-review" | "dismiss";
/** Why a watched meeting counts as ended: its call left the microphone, or its window closed. */
export type MeetingQuitReason = "mic" | "window";
/**
 * A button press of the meeting prompt ("join", "snooze", "prepare", "open-review", "dismiss"), as
 * the prompt page builds it from its card. The native side queues it as it comes and adds only
 * "urlHandled" (it opened the join link) or "urlRefused" (the link was too long to open; "url" is
 * then left out); the main window still reads each field with care, as the queue keeps whatever a
 * page sent.
 */
export interface MeetingAction {
  action: MeetingActionKind;
  /** The reminder's meeting (reminder cards). */
  id?: string;
  title?: string;
  startTs?: number;
  endTs?: number | null;
  url?: string | null;
  provider?: string | null;
  /** The processed recording ("done" cards). */
  docId?: number | string | null;
  docTs?: number | string | null;
  /** The processes of a detected call that use the microphone. */
  micPids?: number[];
  /** The devices chosen on the card for this recording. */
  micDevice?: string;
  sysDevice?: string;
  /** When a snoozed reminder comes again, in Unix seconds. */
  fireAtSec?: number;
  urlHandled?: boolean;
  urlRefused?: boolean;
}
/** "capture_screenshot": the whole screen as a data URL ("data:image/png;base64,…"). */
export type ScreenshotDataUrl = string;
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
/**
 * The payload of the recap or the preparation window. The native side only checks that it is
 * given and hands it to the window's page in its address, which reads it field by field: to the
 * contract it is any JSON value but null (which the native side takes for a missing payload).
 */
export type WindowPayload = NonNullable<unknown>;

/** The native command table. */
export interface NativeCommands {
  capture_screenshot: Command<NoArgs, ScreenshotDataUrl>;
  meeting_action_push: Command<{ payload: MeetingAction }, void>;
  meeting_actions_take: Command<NoArgs, MeetingAction[]>;
  meeting_toast_close: Command<NoArgs, void>;
  meeting_toast_resize: Command<{ height: number }, void>;
  meeting_toast_show: Command<{ payload: PromptPayload }, void>;
  meeting_watch_start: Command<{ provider: string; micPids: number[] | null }, void>;
  meeting_watch_stop: Command<NoArgs, void>;
  rec_cancel: Command<NoArgs, void>;
  /** True once the new sample is saved; a capture without a clip fails and keeps the old one. */
  rec_capture_voice_reference: Command<{ micDevice: string | null; seconds?: number }, true>;
  rec_check_mic_permission: Command<NoArgs, MicPermission>;
  rec_clear_upload_credentials: Command<NoArgs, void>;
  rec_close_window: Command<NoArgs, void>;
  rec_delete_orphan: Command<{ sessionPath: string }, void>;
  rec_dismiss_silence: Command<NoArgs, void>;
  rec_get_user_settings: Command<NoArgs, UserSettings>;
  /** Base64 of the saved voice sample; null when there is none (or it is too short). */
  rec_get_voice_reference: Command<NoArgs, string | null>;
  rec_has_voice_reference: Command<NoArgs, boolean>;
  rec_list_devices: Command<NoArgs, AudioDevice[]>;
  rec_list_orphaned: Command<NoArgs, PendingRecording[]>;
  rec_log_path: Command<NoArgs, string>;
  /** The end of the program's log (at most maxBytes, whole lines, redacted); "" without a log. */
  rec_log_tail: Command<{ maxBytes?: number }, string>;
  /** How many recording folders without metadata were given it ("meta.json" written). */
  rec_migrate_orphans: Command<NoArgs, number>;
  rec_open_window: Command<NoArgs, void>;
  rec_pause: Command<NoArgs, void>;
  rec_request_mic_permission: Command<NoArgs, void>;
  rec_resume: Command<NoArgs, void>;
  rec_retry_upload: Command<{ sessionPath: string; req: UploadRequest }, StopResult>;
  rec_reveal_log: Command<NoArgs, void>;
  rec_set_upload_credentials: Command<{ req: UploadRequest }, void>;
  rec_set_user_settings: Command<{ settings: UserSettings }, void>;
  rec_start: Command<{ title: string; micDevice?: string | null; sysDevice?: string | null }, StartResult>;
  rec_status: Command<NoArgs, RecordingMeta>;
  rec_stop_and_upload: Command<{ req: UploadRequest }, StopResult>;
  recap_close: Command<NoArgs, void>;
  recap_show: Command<{ payload: WindowPayload }, void>;
  /** Whether an application is registered for the URL scheme. */
  url_scheme_handled: Command<{ scheme: string }, boolean>;
  voice_cancel: Command<NoArgs, void>;
  voice_start: Command<NoArgs, VoiceStartResult>;
  voice_stop: Command<NoArgs, VoiceStopResult>;
  vorbereiten_close: Command<NoArgs, void>;
  vorbereiten_show: Command<{ payload: WindowPayload }, void>;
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
  /** Where the program cannot replace itself: how to get the new version (nothing is downloaded). */
  manual?: string | null;
  [k: string]: unknown;
}

/**
 * The shell's own services ("plugin:<service>|<command>") that the pages call. service-commands.json
 * lists all of them with their argument keys; a key the shell takes as optional the pages may always send.
 */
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
  "plugin:updater|download_and_install": Command<NoArgs, void>;
  "plugin:process|restart": Command<NoArgs, void>;
  "plugin:process|exit": Command<{ code: number }, void>;
  "plugin:app|version": Command<NoArgs, string>;
}

export type Commands = NativeCommands & ServiceCommands;
export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandResult<C extends CommandName> = Commands[C]["result"];

// ---- events between the native side and the windows --------------------------------------------

/** "rec-source-stalled": which track stopped delivering; a track that cannot be written names its error. */
export interface SourceStalled {
  mic: boolean;
  sys: boolean;
  /** The write error ("Aufnahme kann nicht gespeichert werden: …"), only when a file failed. */
  error?: string;
}
/** "upload-progress" */
export interface UploadProgress {
  bytes: number;
  total: number;
  /** 0..100, whole numbers. */
  pct: number;
  /** Null when the upload was not given its folder. */
  session_path: string | null;
  /** Where a resumed upload went on from (only in events of the resumable upload). */
  resumed_from?: number;
}
/** "upload-ended" */
export interface UploadEnded {
  session_path: string;
  ok: boolean;
  /** The message for the user when the upload failed, else null. */
  error: string | null;
}
/** An event that only says that something happened: the native side sends null. */
export type Signal = null;
/** The recording window's "rec-started": an empty object. */
export type EmptyPayload = Record<string, never>;

/**
 * The events between the native side and the windows, with the payloads their senders write:
 * the native side's own, and those a page sends to the others ("rec-started",
 * "meeting-toast-action"). Pages still read fields with care where a user could act on them.
 */
export interface NativeEvents {
  "rec-started": EmptyPayload;
  "rec-no-signal": Signal;
  "rec-no-signal-cleared": Signal;
  "rec-source-stalled": SourceStalled;
  "rec-source-recovered": Signal;
  "rec-auto-stop": Signal;
  /** Silence for a while: the recording stops after the countdown unless a sound comes. */
  "rec-silence-warning": { countdownSecs: number };
  "rec-silence-cleared": Signal;
  /** A step of stopping and sending a recording, as text for the user. */
  "transcription-progress": string;
  /** The recording was sent: the path of its transcript as the server stored it. */
  "transcription-done": string;
  /** Sending failed: the message. */
  "transcription-failed": string;
  /** The watched meeting ended: the provider and why ("mic" or "window"). */
  "meeting-app-quit": { provider: string; reason: MeetingQuitReason };
  "upload-progress": UploadProgress;
  /** An upload has ended, either way; its folder is free again (listed as sent or as left over). */
  "upload-ended": UploadEnded;
  "menu-check-updates": Signal;
  /** A prompt page's action sent over the event bus when the command failed. */
  "meeting-toast-action": MeetingAction;
  /** The self-update's download, sent to the window that asked for it. */
  "updater://progress": { downloaded: number; total: number };
  "updater://finished": { version: string };
}
export type NativeEventName = keyof NativeEvents;

/** The windows of the program by label; a viewer's label ends in its own name. */
export type WindowLabel = "main" | "meeting-toast" | "recap" | "recording" | "vorbereiten" | `viewer-${string}`;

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

/** Detail of "compose-mail": a mail draft of the chat for the mail panel. */
export interface MailDraft {
  to: string[];
  cc: string[];
  subject: string;
  body: string;
}
/** Detail of "compose-event": an event draft of the chat for the calendar. */
export interface CalendarDraft {
  title: string;
  start: string;
  end: string;
  notes?: string;
  attendees: string[];
  online: boolean;
}
/** Detail of "open-calendar-event": an entry for the calendar's day view, from a search hit or a reminder. */
export interface CalendarEventDetail {
  id: string;
  external_id: string | null;
  title: string;
  /** Unix seconds; null when the entry has no time. */
  ts: number | null;
  date: null;
  time: null;
  status: "overdue" | "upcoming";
  permalink: string | null;
  source_kind: string;
}
/** Detail of "join-meeting": the joined meeting as the prompt named it. */
export interface JoinMeetingDetail {
  title?: string;
  provider?: string | null;
  hasUrl?: boolean;
  micPids?: number[];
  /** The devices chosen in the prompt for this recording. */
  micDevice?: string;
  sysDevice?: string;
}
/**
 * Detail of "todo-expand": the key of the to-do row that opened — its id, or for a row without
 * one a token object that only that row holds.
 */
export type TodoRowKey = string | number | object;

/**
 * The events through which parts of a page steer each other. They travel as window events named
 * "marlix:<name>" with the detail below, so scripts outside the modules (tests, the shell) can
 * raise and follow them as well.
 */
export interface PageEvents {
  ask: { text: string };
  answer: { text: string };
  "accounts-changed": void;
  "compose-event": CalendarDraft;
  "compose-mail": MailDraft;
  "embed-artifact": { docId: number | string; kind: string; nonce: number; keepLineage?: boolean };
  "join-meeting": JoinMeetingDetail;
  lightbox: { src: string; alt?: string };
  "open-calendar-event": CalendarEventDetail;
  /** A processed recording to show in the calendar; the calendar needs its time to place it. */
  "open-recording-review": { docId: number | string; ts?: number | string | null; title?: string };
  "open-security": void;
  "preview-doc": { docId: number | string; highlight: string | null };
  "start-recording": void;
  tastentour: void;
  toast: { toast: Toast; durationMs?: number };
  "toast:hide": { tag?: string };
  /** The key of the to-do row that opened; the others close. */
  "todo-expand": TodoRowKey;
  "update-downloading": { version: string };
  "update-ready": { version: string };
  /** A found update the program cannot install itself: the version and how to get it. */
  "update-available": { version: string; how: string };
  /** The download or install was refused or failed: what the native side said. */
  "update-failed": { message: string };
}
export type PageEventName = keyof PageEvents;
