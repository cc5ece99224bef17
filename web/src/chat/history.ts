// The chat session across restarts: its stored id, the restore and the paging of older turns.
import { getSessionHistory, listSessions } from "./api";
import { normaliseSources } from "./streamChat";
import { newTurnId, type ChatTurn } from "./types";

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

const present = <T,>(v: T | null | undefined): v is T => v !== null && v !== undefined;

/** A stored turn of the server as a chat turn. */
export function historyTurn(h: Record<string, any>): ChatTurn {
  const t: ChatTurn = { id: newTurnId(), role: typeof h.role === "string" ? h.role : "assistant", content: typeof h.content === "string" ? h.content : "", done: true };
  if (typeof h.query_log_id === "number") t.queryLogId = h.query_log_id;
  if (typeof h.id === "number") t.turnId = h.id;
  if (present(h.sources)) t.sources = normaliseSources(h.sources);
  if (Array.isArray(h.attachments)) t.attachments = h.attachments;
  if (present(h.mail_draft)) t.mailDraft = h.mail_draft;
  if (present(h.calendar_draft)) t.calendarDraft = h.calendar_draft;
  if (present(h.clarify)) t.clarify = h.clarify;
  if (typeof h.created_at === "number") t.createdAt = h.created_at * 1000;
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
export function olderTurns(all: Record<string, any>[], shown: number, known: number = all.length): ChatTurn[] {
  const end = Math.min(known, all.length) - shown;
  const a = Math.min(OLDER_PAGE, end);
  if (a <= 0) return [];
  return all.slice(end - a, end).map(historyTurn);
}
