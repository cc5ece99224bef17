// How members are named and how long ago they were active.
import type { Translate } from "../i18n/I18nDictionary";
import type { WorkspaceMember } from "../lib/api";

const DAY_MS = 86_400_000;

/** "active today", "active 2 weeks ago", …; "" when the member was never seen. */
export function activityText(lastSeenAt: unknown, tr: Translate, now = Date.now()): string {
  if (lastSeenAt === null || lastSeenAt === undefined || lastSeenAt === "") return "";
  const secs = Number(lastSeenAt);
  if (!Number.isFinite(secs)) return "";
  const days = Math.floor((now - secs * 1000) / DAY_MS);
  if (days <= 0) return tr("settings.members.activeToday");
  if (days === 1) return tr("settings.members.activeYesterday");
  if (days < 7) return tr("settings.members.activeDaysAgo", { days, count: days });
  const weeks = Math.floor(days / 7);
  if (days < 30) return tr("settings.members.activeWeeksAgo", { weeks, count: weeks });
  const months = Math.floor(days / 30);
  return tr("settings.members.activeMonthsAgo", { months, count: months });
}

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function memberName(m: Partial<WorkspaceMember>): string {
  return text(m.display_name) || text(m.email) || text(m.user_id);
}
