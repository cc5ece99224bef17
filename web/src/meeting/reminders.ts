// The reminder loop's tick: which calendar meetings of the inbox are due for the meeting prompt,
// with the offered set and the snoozes kept in the session storage.
import { SESSION_STORAGE } from "../lib/api/core";
import type { MeetingToastItem } from "./prompt";

export interface ReminderEvent {
  id?: unknown;
  title?: unknown;
  ts?: unknown;
  time?: unknown;
  duration_min?: unknown;
  source_kind?: unknown;
  meeting_url?: unknown;
}

export interface ReminderDeps {
  nowSec(): number;
  desktop: boolean;
  storage: Pick<Storage, "getItem" | "setItem">;
  fetchInbox(): Promise<{ events?: { upcoming?: unknown; overdue?: unknown } } | null>;
  providerOf(url: string | null): string | null;
  /** Shows the native prompt; throws when it cannot be shown. */
  showPrompt(items: MeetingToastItem[]): Promise<void>;
  /** The in-page prompt outside the desktop app. */
  showInPage(title: string): void;
}

export const OFFER_BEFORE_SEC = 900;
export const OFFER_AFTER_SEC = 30;
const SHOWN_GRACE_SEC = 300;

function readSet(s: ReminderDeps["storage"]): Set<string> {
  try {
    const v = JSON.parse(s.getItem(SESSION_STORAGE.recPromptedEvents) ?? "[]");
    return new Set(Array.isArray(v) ? v.map(String) : []);
  } catch {
    return new Set();
  }
}

function readSnoozes(s: ReminderDeps["storage"]): Record<string, number> {
  try {
    const v = JSON.parse(s.getItem(SESSION_STORAGE.recSnoozes) ?? "{}");
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    const out: Record<string, number> = {};
    for (const [k, n] of Object.entries(v)) if (typeof n === "number" && Number.isFinite(n)) out[k] = n;
    return out;
  } catch {
    return {};
  }
}

function write(s: ReminderDeps["storage"], key: string, value: unknown): void {
  try {
    s.setItem(key, JSON.stringify(value));
  } catch {
    /* storage unavailable */
  }
}

export function storeSnooze(storage: ReminderDeps["storage"], id: string, fireAtSec: number): void {
  const snoozes = readSnoozes(storage);
  snoozes[id] = fireAtSec;
  write(storage, SESSION_STORAGE.recSnoozes, snoozes);
}

/** Unix seconds of a calendar "ts" (milliseconds from 1e12 on). */
export function tsSeconds(ts: unknown): number | null {
  if (typeof ts !== "number" || !Number.isFinite(ts)) return null;
  return ts >= 1e12 ? Math.floor(ts / 1000) : ts;
}

/** One tick; `shown` (event id -> item) is the page memory of the items in the prompt. */
export async function reminderTick(deps: ReminderDeps, shown: Map<string, MeetingToastItem>): Promise<void> {
  try {
    const now = deps.nowSec();
    const offered = readSet(deps.storage);
    const snoozes = readSnoozes(deps.storage);
    for (const [id, item] of shown) if (item.startTs < now - SHOWN_GRACE_SEC) shown.delete(id);

    const inbox = await deps.fetchInbox();
    if (!inbox) return;
    const lists = inbox.events ?? {};
    const events = [
      ...(Array.isArray(lists.upcoming) ? lists.upcoming : []),
      ...(Array.isArray(lists.overdue) ? lists.overdue : []),
    ] as ReminderEvent[];
    const noted: string[] = [];
    // The snoozes that became due in this tick: they come back when the prompt cannot be shown.
    const dueSnoozes: Record<string, number> = {};
    let snoozesChanged = false;

    for (const ev of events) {
      if (!ev || typeof ev !== "object") continue;
      const id = ev.id === undefined || ev.id === null ? "" : String(ev.id);
      const start = tsSeconds(ev.ts);
      if (start === null || !ev.time || ev.source_kind === "recording" || id.startsWith("rec:")) continue;
      const until = start - now;
      const dur = typeof ev.duration_min === "number" && ev.duration_min > 0 ? ev.duration_min : null;
      const end = dur !== null ? start + 60 * dur : start + 3600;
      const snoozedAt = Object.prototype.hasOwnProperty.call(snoozes, id) ? snoozes[id] : undefined;
      let due: boolean;
      if (snoozedAt !== undefined) {
        if (now > end) {
          delete snoozes[id];
          snoozesChanged = true;
          continue;
        }
        due = now >= snoozedAt;
      } else {
        if (until < -OFFER_AFTER_SEC) continue;
        due = until <= OFFER_BEFORE_SEC && !offered.has(id);
      }
      if (!due) continue;
      if (snoozedAt !== undefined) {
        delete snoozes[id];
        dueSnoozes[id] = snoozedAt;
        snoozesChanged = true;
      } else {
        offered.add(id);
        write(deps.storage, SESSION_STORAGE.recPromptedEvents, [...offered]);
      }
      const title = typeof ev.title === "string" ? ev.title : "";
      if (!deps.desktop) {
        deps.showInPage(title);
        continue;
      }
      const url = typeof ev.meeting_url === "string" && ev.meeting_url !== "" ? ev.meeting_url : null;
      shown.set(id, {
        id,
        title,
        startTs: start,
        endTs: dur !== null ? start + 60 * dur : null,
        meetingUrl: url,
        provider: deps.providerOf(url),
      });
      noted.push(id);
    }
    if (snoozesChanged) write(deps.storage, SESSION_STORAGE.recSnoozes, snoozes);
    if (noted.length === 0) return;
    const items = [...shown.values()].sort((a, b) => a.startTs - b.startTs).slice(0, 3);
    try {
      await deps.showPrompt(items);
    } catch {
      console.warn("[meeting-toast] show failed");
      for (const id of noted) {
        if (Object.prototype.hasOwnProperty.call(dueSnoozes, id)) snoozes[id] = dueSnoozes[id];
        else offered.delete(id);
        shown.delete(id);
      }
      write(deps.storage, SESSION_STORAGE.recPromptedEvents, [...offered]);
      write(deps.storage, SESSION_STORAGE.recSnoozes, snoozes);
    }
  } catch {
    /* any other failure ends the tick */
  }
}
