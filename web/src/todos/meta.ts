// Where a to-do came from, and the choice list of projects.
import type { TextKey } from "../i18n/dictionary";
import type { Translate } from "../i18n/I18nDictionary";
import type { TodoItem } from "../inbox/types";

export type SourceIcon = "mail" | "chat" | "mic" | "pencil";

export interface SourceMeta {
  icon: SourceIcon;
  /** A literal name, or the dictionary key of the name. */
  label: string | { key: TextKey };
  logo: string | null;
}

export function todoSourceMeta(kind: string | null | undefined): SourceMeta {
  switch (kind) {
    case "outlook":
      return { icon: "mail", label: "Outlook", logo: "/apps/outlook.png" };
    case "teams":
      return { icon: "chat", label: "Teams", logo: "/apps/teams.png" };
    case "slack":
      return { icon: "chat", label: "Slack", logo: "/apps/slack.png" };
    case "chat":
      return { icon: "chat", label: "Chat", logo: null };
    case "recording":
      return { icon: "mic", label: { key: "widgets.source.recording" }, logo: null };
    default:
      return { icon: "pencil", label: { key: "widgets.source.manual" }, logo: null };
  }
}

/** The source's name as the row and the card show it. */
export function sourceMetaLabel(meta: SourceMeta, tr: Translate): string {
  return typeof meta.label === "string" ? meta.label : tr(meta.label.key);
}

export const isManualTodo = (t: Pick<TodoItem, "source_kind">) => !t.source_kind || t.source_kind === "manual";

/** A source label without a leading "dm-", "groupchat-" or "meeting-". */
export function cleanSourceLabel(label: string | null | undefined): string {
  return String(label ?? "").replace(/^(dm-|groupchat-|meeting-)/i, "");
}

export interface BadgeData {
  projects: { name: string; parent?: string | null }[];
  orgs: { name: string; is_self?: boolean }[];
}

export interface BadgeOption {
  value: string;
  label: string;
}

export const NEW_PROJECT = "__new__";

/** The project choices of a row, in the order the list shows them. */
export function badgeOptions(data: BadgeData, current: string | null): BadgeOption[] {
  const out: BadgeOption[] = [];
  const projects = data.projects ?? [];
  const orgs = data.orgs ?? [];
  const parents: string[] = [];
  for (const p of projects) if (p.parent && !parents.includes(p.parent)) parents.push(p.parent);
  const projectNames = new Set(projects.map((p) => p.name));
  const listed = new Set<string>([...parents, ...projectNames]);
  const loneOrgs = orgs.filter((o) => !listed.has(o.name)).reverse();
  const rest: BadgeOption[] = [];
  for (const o of loneOrgs) rest.push({ value: o.name, label: o.name + (o.is_self ? " (eigene)" : "") });
  for (const parent of parents) {
    rest.push({ value: parent, label: parent });
    for (const p of projects) if (p.parent === parent) rest.push({ value: p.name, label: "\u00a0\u00a0↳ " + p.name });
  }
  for (const p of projects) if (!p.parent) rest.push({ value: p.name, label: p.name });
  out.push({ value: "", label: "— kein —" });
  if (current && !rest.some((o) => o.value === current)) out.push({ value: current, label: current });
  out.push(...rest, { value: NEW_PROJECT, label: "➕ Neu…" });
  return out;
}

/** A `deadline_ts` as the local date-time text of a date-time field. */
export function reminderText(ts: number | null | undefined): string {
  if (typeof ts !== "number" || !Number.isFinite(ts)) return "";
  const d = new Date(ts >= 1e12 ? ts : ts * 1000);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}
