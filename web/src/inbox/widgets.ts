// Pure rules of the widget column.
import { tsToMs, type CalendarEvent, type TodoItem } from "./types";

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

/** The local date as year-month-day. */
export function localDateKey(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function isToday(ev: CalendarEvent, now: Date = new Date()): boolean {
  if (typeof ev.ts === "number" && Number.isFinite(ev.ts)) {
    const d = new Date(tsToMs(ev.ts));
    return d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  }
  return typeof ev.date === "string" && ev.date.slice(0, 10) === localDateKey(now);
}

function num(v: unknown): number {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    if (Number.isFinite(n)) return n;
    const p = Date.parse(v);
    if (Number.isFinite(p)) return p / 1000;
  }
  return 0;
}

/** Newest first by source date, else creation time; equal values by id, higher first. */
export function sortTodos(todos: TodoItem[]): TodoItem[] {
  const key = (t: TodoItem) => num(t.source_date ?? t.created_ts ?? 0);
  return [...todos].sort((a, b) => key(b) - key(a) || (b.id ?? 0) - (a.id ?? 0));
}

/** The n to-dos with the highest creation time. */
export function newestCreated(todos: TodoItem[], n: number): TodoItem[] {
  return [...todos].sort((a, b) => num(b.created_ts) - num(a.created_ts)).slice(0, n);
}

/** True while a timed event runs: ts ≤ now < ts + duration (an hour when none). */
export function isRunning(ev: CalendarEvent, nowSec: number = Date.now() / 1000): boolean {
  if (typeof ev.ts !== "number") return false;
  const start = tsToMs(ev.ts) / 1000;
  const len = ev.duration_min ? ev.duration_min * 60 : 3600;
  return start <= nowSec && nowSec < start + len;
}

/** A start for sorting: seconds and milliseconds alike, in milliseconds; 0 without one. */
const startMs = (e: CalendarEvent) => (typeof e.ts === "number" && Number.isFinite(e.ts) ? tsToMs(e.ts) : 0);

/** All-day events (no time) and timed events sorted by start, then by time text. */
export function splitTodayEvents(events: CalendarEvent[]): { allDay: CalendarEvent[]; timed: CalendarEvent[] } {
  const allDay = events.filter((e) => !e.time);
  const timed = events
    .filter((e) => !!e.time)
    .sort((a, b) => startMs(a) - startMs(b) || String(a.time).localeCompare(String(b.time)));
  return { allDay, timed };
}

export interface AccountLike {
  active?: number | boolean | null;
  kind?: string;
  needs_scope_upgrade?: string | null;
}

export function hasMailAccount(accounts: AccountLike[]): boolean {
  return accounts.some((a) => {
    if (!a || a.active === 0 || a.active === false) return false;
    if (a.kind === "m365") return true;
    return a.kind === "gdrive" && !String(a.needs_scope_upgrade ?? "").includes("mail");
  });
}

/** Whether a drag over the column is a file drag (selected text is not). */
export function isFileDrag(types: readonly string[]): boolean {
  return types.includes("Files") || (!types.includes("text/plain") && !types.includes("text/html"));
}
