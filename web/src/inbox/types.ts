// The records of GET /inbox that the widget column, the panels, the chat and the reminders share.

export interface TodoItem {
  id?: number;
  text: string;
  context?: string | null;
  source_kind?: string | null;
  source_label?: string | null;
  sender_name?: string | null;
  source_date?: number | null;
  created_ts?: number | string | null;
  badge?: string | null;
  deadline_ts?: number | null;
  source_doc_id?: number | null;
  permalink?: string | null;
}

export interface CalendarEvent {
  id: string;
  external_id?: string | null;
  title: string;
  ts?: number | null;
  date?: string | null;
  time?: string | null;
  status?: "upcoming" | "overdue" | string;
  duration_min?: number | null;
  source_kind?: string;
  permalink?: string | null;
  meeting_url?: string | null;
  attendees?: string[];
  recurring?: boolean;
}

export interface InboxSnapshot {
  todos: TodoItem[];
  events: { upcoming?: CalendarEvent[]; overdue?: CalendarEvent[] };
}

/** Both event lists of a snapshot, upcoming first; missing lists count as empty. */
export function snapshotEvents(s: InboxSnapshot | null | undefined): CalendarEvent[] {
  if (!s || !s.events) return [];
  const up = Array.isArray(s.events.upcoming) ? s.events.upcoming : [];
  const over = Array.isArray(s.events.overdue) ? s.events.overdue : [];
  return [...up, ...over];
}

export function snapshotTodos(s: InboxSnapshot | null | undefined): TodoItem[] {
  return s && Array.isArray(s.todos) ? s.todos : [];
}

/** A time stamp in milliseconds: values of 1e12 or more already are, smaller ones are seconds. */
export function tsToMs(ts: number): number {
  return ts >= 1e12 ? ts : ts * 1000;
}

/** A time stamp in seconds, by the same rule. */
export function tsToSeconds(ts: number): number {
  return ts >= 1e12 ? ts / 1000 : ts;
}
