// Day keys, start hours and the geometry of the hour grid.
import { tsToMs, type CalendarEvent } from "../inbox/types";
import { localDateKey } from "../inbox/widgets";

export const HOUR_PX = 56;

export const dayKey = localDateKey;

export function parseDayKey(key: string): Date {
  const [y, m, d] = key.split("-").map(Number);
  return new Date(y, m - 1, d);
}

export function addDays(key: string, n: number): string {
  const d = parseDayKey(key);
  d.setDate(d.getDate() + n);
  return dayKey(d);
}

export function eventDayKey(ev: CalendarEvent): string | null {
  if (typeof ev.ts === "number" && Number.isFinite(ev.ts)) return dayKey(new Date(tsToMs(ev.ts)));
  const d = typeof ev.date === "string" ? ev.date.slice(0, 10) : "";
  return /^\d{4}-\d{2}-\d{2}$/.test(d) ? d : null;
}

/** Fractional start hour, or null for an all-day event. */
export function startHour(ev: CalendarEvent): number | null {
  if (typeof ev.ts === "number" && Number.isFinite(ev.ts)) {
    const d = new Date(tsToMs(ev.ts));
    return d.getHours() + d.getMinutes() / 60;
  }
  const m = typeof ev.time === "string" ? /^(\d{1,2}):(\d{2})/.exec(ev.time) : null;
  return m ? Number(m[1]) + Number(m[2]) / 60 : null;
}

export function lengthHours(ev: CalendarEvent): number {
  return ev.duration_min ? ev.duration_min / 60 : 1;
}

const pad = (n: number) => String(n).padStart(2, "0");

const DAY_MIN = 24 * 60;

/** A fractional hour as the clock reads it, "HH:MM": hours past midnight read as the next day's. */
export function hourText(h: number): string {
  const total = ((Math.round(h * 60) % DAY_MIN) + DAY_MIN) % DAY_MIN;
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
}

// ---- timed events across days --------------------------------------------------------------
// An event's end is its start plus its length in real time: across a change of clocks the end's
// clock time moves with it (01:30 + 2 h on the night the clocks go forward ends at 04:30). An
// event that goes past midnight ends that day's block at 24:00 and goes on on the following days.

/** The days an event is drawn on at most: a length that would cover more is cut there. */
export const MAX_EVENT_DAYS = 62;

/** Start and end of a timed event in milliseconds, or null for an all-day event. */
export function eventSpan(ev: CalendarEvent): { start: number; end: number } | null {
  const h = startHour(ev);
  if (h === null) return null;
  let start: number;
  if (typeof ev.ts === "number" && Number.isFinite(ev.ts)) start = tsToMs(ev.ts);
  else {
    const key = eventDayKey(ev);
    if (!key) return null;
    const d = parseDayKey(key);
    d.setHours(0, Math.round(h * 60));
    start = d.getTime();
  }
  return { start, end: start + lengthHours(ev) * 3_600_000 };
}

const clockHour = (d: Date) => d.getHours() + d.getMinutes() / 60;

/** The part of a timed event on one day: from its start (or 0) to its end (or 24), in clock hours. */
export interface DaySegment {
  day: string;
  startH: number;
  endH: number;
  /** The event starts on this day / ends on this day. */
  first: boolean;
  last: boolean;
}

/** The event's end: its day and its clock hour, an end at midnight read as 24:00 of the day before. */
export function eventEnd(ev: CalendarEvent): { day: string; hour: number } | null {
  const span = eventSpan(ev);
  if (!span) return null;
  const end = new Date(span.end);
  const day = dayKey(end);
  const hour = clockHour(end);
  if (hour === 0 && day !== dayKey(new Date(span.start))) return { day: addDays(day, -1), hour: 24 };
  return { day, hour };
}

/** The days a timed event covers, each with its part of the event; [] for an all-day event. */
export function daySegments(ev: CalendarEvent): DaySegment[] {
  const span = eventSpan(ev);
  const end = eventEnd(ev);
  if (!span || !end) return [];
  const firstDay = dayKey(new Date(span.start));
  const startH = clockHour(new Date(span.start));
  const out: DaySegment[] = [];
  for (let day = firstDay, i = 0; i < MAX_EVENT_DAYS; day = addDays(day, 1), i++) {
    const first = day === firstDay;
    const last = day >= end.day;
    const s = first ? startH : 0;
    out.push({ day, startH: s, endH: last ? Math.max(s, end.hour) : 24, first, last });
    if (last) break;
  }
  return out;
}

/** The part of a timed event on the given day, or null when it does not cover that day. */
export function segmentOn(ev: CalendarEvent, day: string): DaySegment | null {
  return daySegments(ev).find((g) => g.day === day) ?? null;
}

/** A segment's end as the clock reads it; the end of the day is "24:00". */
export function segmentEndText(h: number): string {
  return h >= 24 ? "24:00" : hourText(h);
}

/** The hours of the grid: 8 to 18, stretched to the events' parts of the days shown (at most
 * 0 to 24) and to the current hour when today shows. */
export function gridRange(
  segments: { startH: number; endH: number }[],
  nowHour: number | null,
): { start: number; end: number } {
  let lo = 8;
  let hi = 18;
  for (const g of segments) {
    lo = Math.min(lo, Math.floor(g.startH), Math.floor(g.endH));
    hi = Math.max(hi, Math.ceil(g.startH), Math.ceil(g.endH));
  }
  if (nowHour !== null) {
    lo = Math.min(lo, Math.floor(nowHour));
    hi = Math.max(hi, Math.ceil(nowHour));
  }
  return { start: Math.max(0, lo), end: Math.min(24, hi) };
}

/** The hour under a pointer offset, rounded to the quarter hour and kept inside the grid. */
export function hourAt(offsetY: number, range: { start: number; end: number }): number {
  const h = range.start + offsetY / HOUR_PX;
  const q = Math.round(h * 4) / 4;
  return Math.max(range.start, Math.min(range.end, q));
}

/** A drawn range: ordered, at least half an hour. */
export function drawnRange(anchor: number, moving: number): { startH: number; endH: number } {
  const startH = Math.min(anchor, moving);
  const endH = Math.max(Math.max(anchor, moving), startH + 0.5);
  return { startH, endH };
}

export interface Placed<T> {
  item: T;
  col: number;
  cols: number;
}

/** Side-by-side columns of overlapping events. */
export function layoutOverlaps<T>(items: T[], span: (t: T) => { start: number; end: number }): Placed<T>[] {
  const sorted = items.map((item) => ({ item, ...span(item) })).sort((a, b) => a.start - b.start || a.end - b.end);
  const out: Placed<T>[] = [];
  let cluster: { item: T; start: number; end: number; col: number }[] = [];
  let clusterEnd = -Infinity;
  const close = () => {
    const cols = cluster.reduce((m, c) => Math.max(m, c.col), -1) + 1;
    for (const c of cluster) out.push({ item: c.item, col: c.col, cols });
    cluster = [];
  };
  for (const ev of sorted) {
    if (cluster.length && ev.start >= clusterEnd) close();
    const used = new Set(cluster.filter((c) => c.end > ev.start).map((c) => c.col));
    let col = 0;
    while (used.has(col)) col++;
    cluster.push({ ...ev, col });
    clusterEnd = cluster.length === 1 ? ev.end : Math.max(clusterEnd, ev.end);
  }
  if (cluster.length) close();
  return out;
}

export type CalView = "day" | "d3" | "d5" | "week" | "month";

/** Monday of the week of a day key. */
export function mondayOf(key: string): string {
  const d = parseDayKey(key);
  const wd = (d.getDay() + 6) % 7;
  return addDays(key, -wd);
}

export function daysShown(view: CalView, selected: string): string[] {
  if (view === "day") return [selected];
  if (view === "d3") return [0, 1, 2].map((i) => addDays(selected, i));
  const mon = mondayOf(selected);
  const n = view === "d5" ? 5 : 7;
  return Array.from({ length: n }, (_, i) => addDays(mon, i));
}

/** One step back or forward in a view: a month, a day, three days or a week. */
export function navigate(
  view: CalView,
  selected: string,
  month: string,
  dir: 1 | -1,
): { selected: string; month: string } {
  if (view === "month") {
    const d = parseDayKey(month);
    return { selected, month: dayKey(new Date(d.getFullYear(), d.getMonth() + dir, 1)) };
  }
  const step = view === "day" ? 1 : view === "d3" ? 3 : 7;
  return { selected: addDays(selected, step * dir), month };
}

/** The cells of a month grid from Monday: null for the blanks. */
export function monthCells(month: string): (string | null)[] {
  const first = parseDayKey(month);
  const lead = (first.getDay() + 6) % 7;
  const days = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
  const cells: (string | null)[] = Array(lead).fill(null);
  for (let i = 1; i <= days; i++) cells.push(dayKey(new Date(first.getFullYear(), first.getMonth(), i)));
  while (cells.length % 7) cells.push(null);
  return cells;
}

export function rangeTitle(view: CalView, days: string[], month: string, locale: string): string {
  const mName = (d: Date) => d.toLocaleDateString(locale, { month: "long" });
  if (view === "month") {
    const d = parseDayKey(month);
    return `${mName(d)} ${d.getFullYear()}`;
  }
  const a = parseDayKey(days[0]);
  const b = parseDayKey(days[days.length - 1]);
  if (days.length === 1) return `${a.getDate()}. ${mName(a)} ${a.getFullYear()}`;
  if (a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth()) {
    return `${a.getDate()}.–${b.getDate()}. ${mName(b)} ${b.getFullYear()}`;
  }
  if (a.getFullYear() === b.getFullYear())
    return `${a.getDate()}. ${mName(a)} – ${b.getDate()}. ${mName(b)} ${b.getFullYear()}`;
  return `${a.getDate()}. ${mName(a)} ${a.getFullYear()} – ${b.getDate()}. ${mName(b)} ${b.getFullYear()}`;
}

/** A fractional hour counted from the start of a day, as a local date-time without a zone; hours
 * from 24 on fall on the following days. */
export function localDateTime(key: string, h: number): string {
  const days = Math.floor(Math.round(h * 60) / DAY_MIN);
  return `${addDays(key, days)}T${hourText(h)}:00`;
}

/** The whole days from one day key to another (a change of clocks in between counts nothing). */
export function daysBetween(from: string, to: string): number {
  return Math.round((parseDayKey(to).getTime() - parseDayKey(from).getTime()) / 86_400_000);
}

/** Initials: of the name, else of the address's local part split at blanks, ".", "_" and "-". */
export function attendeeInitials(name: string | null | undefined, email?: string | null): string {
  const src =
    (name ?? "").trim() ||
    String(email ?? "")
      .split("@")[0]
      .split("+")[0];
  const parts = src.split(/[\s._-]+/).filter(Boolean);
  if (parts.length >= 2) return (parts[0][0] + parts[1][0]).toUpperCase();
  const s = parts[0] ?? "";
  return s ? s.slice(0, 2).toUpperCase() : "?";
}
