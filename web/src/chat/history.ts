// The chat session across restarts: its stored id, the restore and the paging of older turns.
import { getSessionHistory, listSessions } from "./api";
import { normaliseSources } from "./streamChat";
import {
  newTurnId,
  type CalendarDraft,
  type ChatTurn,
  type ClarifyRequest,
  type DamagedPart,
  type MailDraft,
  type TurnAttachment,
} from "./types";

export const SESSION_KEY = "orvix-demo-session-id";
export const RESTORED_TURNS = 10;
export const OLDER_PAGE = 20;

export function readStoredSessionId(): number | null {
  try {
    const raw = localStorage.getItem(SESSION_KEY);
    if (raw === null || raw.trim() === "") return null;
    const n = Number(raw);
    return Number.isFinite(n) ? n : null;
  } catch {
    return null;
  }
}

export function storeSessionId(id: number | null): void {
  if (id === null || id === 0) return;
  try {
    localStorage.setItem(SESSION_KEY, String(id));
  } catch {
    /* storage unavailable */
  }
}

const present = <T>(v: T | null | undefined): v is T => v !== null && v !== undefined;
const isText = (v: unknown): v is string => typeof v === "string";
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every(isText);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
/** A flag that may be missing (its default then) but is a flag when given. */
const flagOr = (v: unknown, dflt: boolean): boolean | null =>
  v === undefined || v === null ? dflt : typeof v === "boolean" ? v : null;
/** A text list that may be missing (empty then) but is a text list when given. */
const textsOr = (v: unknown): string[] | null => (v === undefined || v === null ? [] : isTextList(v) ? v : null);

/** A stored follow-up question, or null when it lacks its question or options or a field has another type. */
export function storedClarify(v: unknown): ClarifyRequest | null {
  if (!isRecord(v) || !isText(v.question) || !isTextList(v.options)) return null;
  const multi = flagOr(v.multi_select, false);
  const text = flagOr(v.allow_text, true);
  if (multi === null || text === null) return null;
  const c: ClarifyRequest = { question: v.question, options: v.options, multi_select: multi, allow_text: text };
  if (present(v.selected)) {
    if (!isTextList(v.selected)) return null;
    c.selected = v.selected;
  }
  if (present(v.free_text)) {
    if (!isText(v.free_text)) return null;
    c.free_text = v.free_text;
  }
  return c;
}

/** A stored mail draft, or null when a field has another type. */
export function storedMailDraft(v: unknown): MailDraft | null {
  if (!isRecord(v)) return null;
  const to = textsOr(v.to);
  const cc = textsOr(v.cc);
  const subject = v.subject ?? "";
  const body = v.body ?? "";
  if (!to || !cc || !isText(subject) || !isText(body)) return null;
  return { to, cc, subject, body };
}

/** A stored calendar draft, or null without its title and times or when a field has another type. */
export function storedCalendarDraft(v: unknown): CalendarDraft | null {
  if (!isRecord(v) || !isText(v.title) || !isText(v.start) || !isText(v.end)) return null;
  const attendees = textsOr(v.attendees);
  const online = flagOr(v.online, false);
  if (!attendees || online === null || (present(v.notes) && !isText(v.notes))) return null;
  const d: CalendarDraft = { title: v.title, start: v.start, end: v.end, attendees, online };
  if (isText(v.notes) && v.notes) d.notes = v.notes;
  return d;
}

/** A stored attachment of a user message, or null without its document, name, type and size. */
function storedAttachment(v: unknown): TurnAttachment | null {
  if (
    !isRecord(v) ||
    typeof v.doc_id !== "number" ||
    !isText(v.filename) ||
    !isText(v.mime) ||
    typeof v.size !== "number"
  )
    return null;
  return { doc_id: v.doc_id, filename: v.filename, mime: v.mime, size: v.size };
}

/** A stored turn of the server as a chat turn. Every stored part is checked against its shape: a
 *  part that does not match is left out and named in `damaged`, so the turn shows it as broken;
 *  an entry that is no object at all is a turn whose content is broken. */
export function historyTurn(entry: unknown): ChatTurn {
  const h: Record<string, unknown> = isRecord(entry) ? entry : { content: {} };
  const damaged: DamagedPart[] = [];
  const t: ChatTurn = {
    id: newTurnId(),
    role: typeof h.role === "string" ? h.role : "assistant",
    content: "",
    done: true,
  };
  if (isText(h.content)) t.content = h.content;
  else if (present(h.content)) damaged.push("content");
  if (typeof h.query_log_id === "number") t.queryLogId = h.query_log_id;
  if (typeof h.id === "number") t.turnId = h.id;
  if (present(h.sources)) {
    if (Array.isArray(h.sources)) t.sources = normaliseSources(h.sources.filter(isRecord));
    if (!Array.isArray(h.sources) || t.sources!.length < h.sources.length) damaged.push("sources");
  }
  if (present(h.attachments)) {
    const list = Array.isArray(h.attachments) ? h.attachments.map(storedAttachment) : [null];
    const whole = list.filter(present);
    if (Array.isArray(h.attachments)) t.attachments = whole;
    if (whole.length < list.length) damaged.push("attachments");
  }
  const card = <T>(raw: unknown, part: DamagedPart, check: (v: unknown) => T | null, set: (v: T) => void) => {
    if (!present(raw)) return;
    const v = check(raw);
    if (v) set(v);
    else damaged.push(part);
  };
  card(h.mail_draft, "mail_draft", storedMailDraft, (v) => (t.mailDraft = v));
  card(h.calendar_draft, "calendar_draft", storedCalendarDraft, (v) => (t.calendarDraft = v));
  card(h.clarify, "clarify", storedClarify, (v) => (t.clarify = v));
  if (typeof h.created_at === "number" && Number.isFinite(h.created_at)) t.createdAt = h.created_at * 1000;
  if (damaged.length > 0) t.damaged = damaged;
  return t;
}

export interface Restored {
  sessionId: number | null;
  turns: ChatTurn[];
  total: number;
}

/** The newest session with its last ten turns; without sessions the stored id, if any. */
export async function restoreSession(): Promise<Restored> {
  const sessions = await listSessions();
  if (sessions.length === 0) return { sessionId: readStoredSessionId(), turns: [], total: 0 };
  const id = Number(sessions[0].session_id);
  if (!Number.isFinite(id)) return { sessionId: null, turns: [], total: 0 };
  const all = await getSessionHistory(String(id));
  return { sessionId: id, turns: all.slice(-RESTORED_TURNS).map(historyTurn), total: all.length };
}

/**
 * The turns just before the `shown` last ones of the first `known` turns of a session's full list
 * (the ones it had when the page took it over; turns sent since come after them), at most twenty.
 */
export function olderTurns(all: readonly unknown[], shown: number, known: number = all.length): ChatTurn[] {
  const end = Math.min(known, all.length) - shown;
  const a = Math.min(OLDER_PAGE, end);
  if (a <= 0) return [];
  return all.slice(end - a, end).map(historyTurn);
}
