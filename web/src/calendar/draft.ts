// A new event before it is created: drawn in a grid or proposed by the chat.
import { dayKey, daysBetween } from "./time";

export interface EventDraft {
  dayKey: string;
  startH: number;
  endH: number;
  title?: string;
  notes?: string;
  attendees?: string;
  online?: boolean;
}

export interface CalendarDraft {
  title?: string;
  start?: string;
  end?: string;
  notes?: string;
  attendees?: string[];
  online?: boolean;
}

/**
 * A chat draft as a pending draft: invalid start → today 9:00; a missing or early end → one hour.
 * An end on a later day counts its hours from the start's day, so the event keeps its length.
 */
export function draftFromChat(d: CalendarDraft, now: Date = new Date()): EventDraft {
  const s = d.start ? new Date(d.start) : null;
  const valid = s !== null && !Number.isNaN(s.getTime());
  const key = valid ? dayKey(s) : dayKey(now);
  const startH = valid ? s.getHours() + s.getMinutes() / 60 : 9;
  const e = d.end ? new Date(d.end) : null;
  let endH =
    e && !Number.isNaN(e.getTime())
      ? daysBetween(key, dayKey(e)) * 24 + e.getHours() + e.getMinutes() / 60
      : startH + 1;
  if (endH <= startH) endH = startH + 1;
  return {
    dayKey: key,
    startH,
    endH,
    title: d.title ?? "",
    notes: d.notes ?? "",
    attendees: Array.isArray(d.attendees) ? d.attendees.join(", ") : "",
    online: Boolean(d.online),
  };
}

/** Attendees from one text split at commas, semicolons and white space. */
export function splitAttendees(text: string): string[] {
  return text.split(/[,;\s]+/).filter(Boolean);
}

/** Replaces the part after the last separator with the chosen address. */
export function takeSuggestion(text: string, email: string): string {
  const i = Math.max(text.lastIndexOf(","), text.lastIndexOf(";"));
  const head = i >= 0 ? text.slice(0, i + 1) : "";
  return (head ? head + " " : "") + email + ", ";
}

/** The typed query: the part after the last comma or semicolon, trimmed. */
export function attendeeQuery(text: string): string {
  const i = Math.max(text.lastIndexOf(","), text.lastIndexOf(";"));
  return text.slice(i + 1).trim();
}
