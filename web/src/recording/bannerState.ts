// What the status banner shows, and the bookkeeping behind it: failed recordings,
// dismissed ids, the health counter of the maintenance toast.
import type { PendingRecording } from "./native";
import { STORAGE, SESSION_STORAGE } from "../lib/api/core";
import type { Account } from "../account/accounts";

export interface FailedRecording {
  /** The session path. */
  id: string;
  title: string;
  /** Start time in milliseconds. */
  ts: number;
}

/** Rows are read field by field: a row without its folder is left out. */
export function failedFromPending(
  rows: readonly Partial<PendingRecording>[],
  fallbackTitle: string,
  now = Date.now(),
): FailedRecording[] {
  const out: FailedRecording[] = [];
  for (const r of rows) {
    const id = typeof r.sessionPath === "string" ? r.sessionPath : "";
    if (!id) continue;
    const title = typeof r.title === "string" && r.title.trim() !== "" ? r.title : fallbackTitle;
    const parsed = typeof r.startedAt === "string" ? Date.parse(r.startedAt) : NaN;
    out.push({ id, title, ts: Number.isFinite(parsed) ? parsed : now });
  }
  return out;
}

function readJsonList(storage: Storage | null, key: string): unknown[] {
  try {
    const v = JSON.parse(storage?.getItem(key) ?? "[]");
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

const local = (): Storage | null => {
  try {
    return localStorage;
  } catch {
    return null;
  }
};
const session = (): Storage | null => {
  try {
    return sessionStorage;
  } catch {
    return null;
  }
};

export function loadStoredFailed(): FailedRecording[] {
  return readJsonList(local(), STORAGE.failedRecordings).filter(
    (x): x is FailedRecording => !!x && typeof x === "object" && typeof (x as FailedRecording).id === "string",
  );
}

export function storeFailed(list: FailedRecording[]): void {
  try {
    local()?.setItem(STORAGE.failedRecordings, JSON.stringify(list));
  } catch {
    /* storage unavailable */
  }
}

export function loadDismissedIds(): Set<string> {
  return new Set(
    readJsonList(session(), SESSION_STORAGE.failedRecDismissed).filter((x): x is string => typeof x === "string"),
  );
}

export function addDismissedIds(ids: string[]): Set<string> {
  const all = loadDismissedIds();
  for (const id of ids) all.add(id);
  try {
    session()?.setItem(SESSION_STORAGE.failedRecDismissed, JSON.stringify([...all]));
  } catch {
    /* storage unavailable */
  }
  return all;
}

/** Maintenance is assumed from the second failed health check in a row; one good check ends it. */
export class HealthCounter {
  private failures = 0;
  record(result: "ok" | "degraded" | "down"): boolean {
    this.failures = result === "ok" ? 0 : this.failures + 1;
    return this.maintenance;
  }
  get maintenance(): boolean {
    return this.failures >= 2;
  }
}

export type BannerMessage =
  | { kind: "relogin"; count: number; first: Account }
  | { kind: "upgrade"; first: Account }
  | { kind: "failed"; list: FailedRecording[] }
  | null;

/** The one message the banner shows, by priority: expired sign-ins, permission upgrades, failed uploads. */
export function pickBanner(s: {
  maintenance: boolean;
  expired: Account[];
  upgrades: Account[];
  upgradeDismissed: boolean;
  failed: FailedRecording[];
  dismissed: Set<string>;
  busy: boolean;
}): BannerMessage {
  if (s.maintenance) return null;
  if (s.expired.length > 0) return { kind: "relogin", count: s.expired.length, first: s.expired[0] };
  if (s.upgrades.length > 0 && !s.upgradeDismissed) return { kind: "upgrade", first: s.upgrades[0] };
  if (s.busy) return null;
  const shown = s.failed.filter((f) => !s.dismissed.has(f.id));
  return shown.length > 0 ? { kind: "failed", list: shown } : null;
}
