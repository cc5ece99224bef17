// The project data of the to-do rows, read once per user and shared by every row.
import { onSessionEnd, sessionKey } from "../lib/api/core";
import { getBadgeData } from "./api";
import type { BadgeData } from "./meta";

// The one read of the signed-in user's projects, for that user (and server) only.
let cached: { key: string; data: Promise<BadgeData> } | null = null;

export function loadBadgeData(): Promise<BadgeData> {
  const key = sessionKey();
  if (!cached || cached.key !== key) cached = { key, data: getBadgeData() };
  return cached.data;
}

/** Creating a project drops the cache so the next call reads again. */
export function dropBadgeData(): void {
  cached = null;
}

onSessionEnd(dropBadgeData);
