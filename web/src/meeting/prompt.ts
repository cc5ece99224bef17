// What a reminder card of the meeting prompt offers: its badge, its snooze choices and its
// buttons, all from the page's reference time.
import type { TextKey } from "../i18n/dictionary";
import { ownEntry } from "../lib/util";
import type { MeetingAction, MeetingActionKind, MeetingToastItem } from "../shell/contract";

export type { MeetingToastItem };

export const PROVIDER_NAMES: Record<string, string> = {
  teams: "Microsoft Teams",
  zoom: "Zoom",
  meet: "Google Meet",
};

export const PROVIDER_ICONS: Record<string, string> = {
  teams: "/icons/teams.svg",
  meet: "/icons/meet.svg",
  zoom: "/icons/zoom.png",
};

export function providerName(p: unknown): string | null {
  return typeof p === "string" ? (ownEntry(PROVIDER_NAMES, p) ?? null) : null;
}

export interface Badge {
  key: "toast.meeting.badgeNow" | "toast.meeting.badgeOneMin" | "toast.meeting.badgeInMin";
  min: number;
  amber: boolean;
}

export function badgeFor(startTs: number, refSec: number): Badge {
  const m = Math.round((startTs - refSec) / 60);
  const amber = startTs - refSec <= 120;
  if (m <= 0) return { key: "toast.meeting.badgeNow", min: m, amber };
  if (m === 1) return { key: "toast.meeting.badgeOneMin", min: 1, amber };
  return { key: "toast.meeting.badgeInMin", min: m, amber };
}

export interface SnoozeChoice {
  min: number;
  fireAtSec: number;
}

export function snoozeChoices(startTs: number, refSec: number): SnoozeChoice[] {
  return [2, 5, 10, 15].map((min) => ({ min, fireAtSec: refSec + 60 * min })).filter((c) => c.fireAtSec < startTs + 60);
}

export type ButtonKind = "snooze" | "prepare" | "join";

export interface CardButton {
  kind: ButtonKind;
  label: TextKey;
  share: number;
  primary: boolean;
}

/** The button row of a reminder card, in order, with labels as dictionary keys. */
export function reminderButtons(
  item: Pick<MeetingToastItem, "meetingUrl" | "provider">,
  hasSnooze: boolean,
): CardButton[] {
  const withProvider = Boolean(item.provider);
  const withUrl = Boolean(item.meetingUrl);
  const out: CardButton[] = [];
  if (hasSnooze)
    out.push({ kind: "snooze", label: "toast.meeting.snoozeLabel", share: withProvider ? 3 : 1, primary: false });
  if (withProvider && !hasSnooze)
    out.push({ kind: "prepare", label: "toast.meeting.prepareLabel", share: 4, primary: false });
  const joinLabel = withUrl
    ? withProvider && !hasSnooze
      ? "toast.meeting.joinNow"
      : "toast.meeting.openLabel"
    : "toast.meeting.recordOnly";
  const joinShare = !withProvider ? 1 : !hasSnooze ? 6 : withUrl ? 3 : 4;
  out.push({ kind: "join", label: joinLabel, share: joinShare, primary: withProvider && !hasSnooze });
  if (withProvider && hasSnooze)
    out.push({ kind: "prepare", label: "toast.meeting.prepareLabel", share: 4, primary: true });
  return out;
}

/** The action of a reminder item's button. */
export function itemAction(
  action: MeetingActionKind,
  item: MeetingToastItem,
  extra: Partial<MeetingAction> = {},
): MeetingAction {
  return {
    action,
    id: item.id,
    title: item.title,
    startTs: item.startTs,
    endTs: item.endTs ?? null,
    url: item.meetingUrl ?? null,
    provider: item.provider ?? null,
    ...extra,
  };
}

/** The action of a single card ("detected", "done", "app-quit"). */
export function cardAction(action: MeetingActionKind, p: Record<string, unknown>): MeetingAction {
  const prov = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  const ref = (v: unknown) => (typeof v === "number" || typeof v === "string" ? v : null);
  const pids: unknown[] = Array.isArray(p.micPids) ? p.micPids : [];
  return {
    action,
    title: typeof p.title === "string" ? p.title : "",
    provider: prov(p.watchProvider) ?? prov(p.provider),
    docId: ref(p.docId),
    docTs: ref(p.docTs),
    micPids: pids.filter((pid): pid is number => typeof pid === "number"),
  };
}

/** The shown items of a reminder payload: its first three well-formed items. */
export function itemsOf(p: Record<string, unknown>): MeetingToastItem[] {
  const raw = Array.isArray(p.items) ? p.items : [];
  const out: MeetingToastItem[] = [];
  for (const r of raw.slice(0, 3)) {
    if (!r || typeof r !== "object") continue;
    const o = r as Record<string, unknown>;
    out.push({
      id: String(o.id ?? ""),
      title: typeof o.title === "string" ? o.title : "",
      startTs: typeof o.startTs === "number" ? o.startTs : 0,
      endTs: typeof o.endTs === "number" ? o.endTs : null,
      meetingUrl: typeof o.meetingUrl === "string" && o.meetingUrl !== "" ? o.meetingUrl : null,
      provider: typeof o.provider === "string" && o.provider !== "" ? o.provider : null,
    });
  }
  return out;
}

// ---- the device block ----

/** The devices chosen in the prompt's device block, as a join action carries them. */
export function chosenDevices(o: { mic?: string; out?: string }): { micDevice?: string; sysDevice?: string } {
  return {
    ...(o.mic ? { micDevice: o.mic } : {}),
    ...(o.out ? { sysDevice: o.out } : {}),
  };
}

export interface DeviceEntry {
  name?: string;
  kind?: string;
  is_default?: boolean;
}

export function deviceDisplayName(name: string | null | undefined): string {
  if (!name) return "Systemvorgabe";
  return name.replace(/\s*\((?:built-in|eingebaut)\)$/i, "") || "Systemvorgabe";
}

export type DeviceArt = "earbuds" | "laptop" | "generic";

export function deviceArt(name: string | null | undefined): DeviceArt {
  const n = name ?? "";
  if (/airpods/i.test(n)) return "earbuds";
  if (/macbook|imac|mac ?mini|built-?in|eingebaut|intern/i.test(n)) return "laptop";
  return "generic";
}
