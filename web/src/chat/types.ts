// The records of the chat: turns, their sources, steps and cards, and what a stream ends with.
import type { CalendarDraft, MailDraft } from "../shell/contract";

export interface AgentStep {
  tool: string;
  detail?: string;
}

export interface ChatSource {
  number: number;
  source_kind: string;
  filename: string;
  permalink: string | null;
  path: string;
  score: number;
  reason: string;
  doc_id: number | null;
  viewer_url: string | null;
  benutzt?: boolean;
  stellen?: number;
  chunk_snippet?: string;
}

export interface ClarifyRequest {
  question: string;
  options: string[];
  multi_select: boolean;
  allow_text: boolean;
  selected?: string[];
  free_text?: string;
}

// The drafts travel to the mail panel and the calendar as page events, so the contract holds them.
export type { CalendarDraft, MailDraft };

export interface TurnAttachment {
  doc_id: number;
  filename: string;
  mime: string;
  size: number;
}

export interface ChatTurn {
  id: string;
  role: string;
  content: string;
  attachments?: TurnAttachment[];
  createdAt?: number;
  status?: string;
  done: boolean;
  /** The stream closed or stalled before "done": what arrived is kept, but it is no finished answer. */
  cutOff?: boolean;
  /** The user stopped the answer (a cut-off of their own). */
  stopped?: boolean;
  thinking?: string;
  steps?: AgentStep[];
  agentHandoff?: boolean;
  sources?: ChatSource[];
  mailDraft?: MailDraft;
  calendarDraft?: CalendarDraft;
  clarify?: ClarifyRequest;
  queryLogId?: number;
  turnId?: number;
  /** Parts of a stored turn that did not have their shape and are not shown. */
  damaged?: DamagedPart[];
}

/** A part of a stored turn that can be damaged. */
export type DamagedPart = "content" | "sources" | "attachments" | "mail_draft" | "calendar_draft" | "clarify";

export interface StreamResult {
  session_id: number | null;
  answer: string;
  query_log_id: number;
  confidence: number;
  replace_content: boolean;
}

export interface StatusExtras {
  filename?: string;
  tool?: string;
  detail?: string;
  delta?: string;
  tools?: string[];
  documents?: number;
  sources?: number;
  kinds?: string[];
}

export interface ChatWidget {
  kind: unknown;
  items: unknown[];
  count_total: unknown;
  truncated_to: unknown;
}

export interface StreamHandlers {
  onStatus?: (phase: string, extras?: StatusExtras) => void;
  onToken?: (delta: string) => void;
  onSources?: (sources: ChatSource[]) => void;
  onWidget?: (widget: ChatWidget) => void;
  onMailDraft?: (draft: MailDraft) => void;
  onCalendarDraft?: (draft: CalendarDraft) => void;
  onClarify?: (request: ClarifyRequest) => void;
  onDone?: (result: StreamResult) => void;
  onError?: (message: string) => void;
}

export interface StreamOptions {
  useWeb?: boolean;
  model?: string;
  focusedDocId?: number | null;
  mode?: string;
  attachmentDocIds?: number[];
  /** Milliseconds without a byte after which the stream counts as cut off (STREAM_IDLE_MS). */
  idleMs?: number;
}

export function newTurnId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `t-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  }
}
