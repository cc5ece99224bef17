// The inbox refresh: merges a fresh first page into the list the panel holds.
import { mailTimeMs } from "./time";
import type { MailItem } from "./types";

const conv = (m: MailItem) => m.conv_key || m.id;
const timeOf = (m: MailItem) => mailTimeMs(m.ts) ?? 0;

/**
 * Fresh entries first (archived ones dropped, a newer held entry of the same conversation kept in
 * their place), then the held entries older than the oldest fresh one that are neither archived nor
 * in a fresh conversation. Returns the current array itself when ids, read flags and order agree,
 * and when the refresh failed (`fresh` null): a failure never empties the list.
 */
export function mergeInboxRefresh(current: MailItem[], fresh: MailItem[] | null, archivedIds: Set<string>): MailItem[] {
  if (fresh === null) return current;
  const byConv = new Map<string, MailItem>();
  for (const m of current) {
    const k = conv(m);
    const prev = byConv.get(k);
    if (!prev || timeOf(m) > timeOf(prev)) byConv.set(k, m);
  }
  const head = fresh
    .filter((m) => !archivedIds.has(m.id))
    .map((m) => {
      const held = byConv.get(conv(m));
      return held && timeOf(held) > timeOf(m) ? held : m;
    });
  let next: MailItem[];
  if (head.length === 0) {
    next = [];
  } else {
    const freshConvs = new Set(head.map(conv));
    const oldest = Math.min(...head.map(timeOf));
    const ids = new Set(head.map((m) => m.id));
    const tail = current.filter(
      (m) => !freshConvs.has(conv(m)) && !archivedIds.has(m.id) && !ids.has(m.id) && timeOf(m) < oldest,
    );
    next = [...head, ...tail];
  }
  const same =
    next.length === current.length &&
    next.every((m, i) => m.id === current[i].id && (m.is_read === false) === (current[i].is_read === false));
  return same ? current : next;
}

/** Entries of `more` whose id is not held yet, appended. */
export function appendPage(held: MailItem[], more: MailItem[]): MailItem[] {
  const ids = new Set(held.map((m) => m.id));
  return [...held, ...more.filter((m) => !ids.has(m.id))];
}

/** The search filter over loaded entries, then the server results not yet present. */
export function filterWithSearch(list: MailItem[], search: string, serverResults: MailItem[]): MailItem[] {
  const q = search.trim().toLowerCase();
  if (!q) return list;
  const hit = (v: unknown) => typeof v === "string" && v.toLowerCase().includes(q);
  const local = list.filter(
    (m) => hit(m.subject) || hit(m.label) || hit(m.sender_name) || hit(m.sender_email) || hit(m.snippet),
  );
  return appendPage(local, serverResults);
}

/** Inserts at a position clamped to the list. */
export function insertAt<T>(list: T[], index: number, item: T): T[] {
  const i = Math.max(0, Math.min(index, list.length));
  return [...list.slice(0, i), item, ...list.slice(i)];
}
