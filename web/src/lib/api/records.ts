// Records the knowledge server answers, as far as the client reads them. Answers are passed
// through unchanged: fields beyond the named ones stay on the record (as unknown values) for the
// pages that read them.

/** A JSON object of the server whose fields are not read here. */
export type JsonRecord = Record<string, unknown>;

/** A record with the named fields and whatever else the server sent. */
type Open<T> = T & { [field: string]: unknown };

export type SessionSummary = {
  session_id: string | number | undefined;
  user_id: string | undefined;
  last_seen_at: string | undefined;
  turn_count: number | undefined;
};

/** A turn of a chat history; its fields belong to the chat pages. */
export type ChatTurn = JsonRecord;
/** A turn around a search hit; its fields belong to the search preview. */
export type ContextTurn = unknown;

/** The search answer; its groups belong to the search page. */
export type SearchResult = Open<{ query: string; mode: string; groups: Record<string, unknown> }>;

/** A mail of a list or thread; its fields belong to the mail pages. */
export type Mail = unknown;
export type MailPage = Open<{ mails: Mail[]; total: number; has_more: boolean }>;
export type MailFolder = unknown;
export type ContactSuggestion = Open<{ name?: string; email?: string }>;
/** The inbox snapshot (mails, events and to-dos); its shape belongs to the inbox page. */
export type InboxSnapshot = unknown;

export type CalendarEvent = Open<{ id?: string; title?: string; start?: string; end?: string }>;
export type CalendarConsent = Open<{ ok?: boolean }>;
export type CalendarRecording = Open<{ found?: boolean }>;
export type MeetingBriefing = JsonRecord;
export type DeleteEventResult = Open<{ ok?: boolean; error?: string }>;

export type CompletedTodo = unknown;
export type BadgeData = { projects: JsonRecord[]; orgs: JsonRecord[] };

export type UserMe = Open<{ email?: string; display_name?: string }>;

export type RecordingRow = JsonRecord;
/** A recap of a processed recording (the recap window's payload). */
export type Recap = JsonRecord;
/** A calendar event a recording may belong to. */
export type RecapEvent = Open<{ eventId: string; titel?: string; abstandMin?: number; teilnehmerZahl?: number }>;
export type RecapEvents = Open<{ aktuell: RecapEvent | null; kandidaten: RecapEvent[]; ohneTermin: boolean }>;
/** The answer of choosing a recording's calendar event: whether it worked, and the recap as it now stands. */
export type RecapEventChoice = Open<{ ok: boolean; recap?: unknown }>;
export type RecapShareRoute = JsonRecord;
export type SpeakerResult = Open<{ ok?: boolean; error?: string }>;

/** Document answers read by the document previews. */
export type DocumentRaw = JsonRecord;
export type DocumentSheet = JsonRecord;
export type SourceContext = JsonRecord;
export type PublishedPage = JsonRecord;
export type DroppedFile = unknown;

export type Account = Open<{ id?: string; kind?: string; email?: string; status?: string }>;
export type ConnectStart = Open<{ auth_url?: string; state_token?: string; error?: string }>;
export type OAuthPoll = Open<{ status: "pending" | "completed" | "failed" | (string & {}); error_message?: string }>;
export type IngestStatus = Open<{ running: boolean; ever_started: boolean }>;
/** One running or recent synchronisation of a connected account. */
export type SyncEntry = Open<{
  account_id?: string;
  kind?: string;
  phase?: string;
  finished?: boolean;
  current_module?: string;
  items_done?: number;
  items_total_estimate?: number | null;
  messages_added?: number;
  files_added?: number;
  pages_added?: number;
  records_added?: number;
}>;
export type SyncStatus = Open<{ active: SyncEntry[]; recent: SyncEntry[] }>;
export type OnboardingStatus = Open<{ onboarding_state?: string | null }>;
export type VoiceTranscript = Open<{ text?: string }>;
