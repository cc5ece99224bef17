// The project data of the to-do rows, read once a page load and shared by every row.
import { getBadgeData } from "./api";
import type { BadgeData } from "./meta";

let cached: Promise<BadgeData> | null = null;

export function loadBadgeData(): Promise<BadgeData> {
  if (!cached) {
    cached = getBadgeData().then((d) => d as BadgeData);
  }
  return cached;
}

/** Creating a project drops the cache so the next call reads again. */
export function dropBadgeData(): void {
  cached = null;
}
