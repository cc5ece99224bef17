// The sources of an answer: titles, labels and the merging of duplicates for the popover.
import { sourceLabel } from "../search/searchModel";
import type { Translate } from "../i18n/I18nDictionary";
import type { ChatSource } from "./types";
import { withoutBidiControls } from "../lib/untrusted/bidi";

export interface MergedSource extends ChatSource {
  numbers: number[];
}

const TIMESTAMP_KINDS = new Set([
  "outlook",
  "outlook_attachments",
  "teams",
  "teams_channel",
  "slack",
  "notion",
  "calendar",
]);

/** The label of a source's kind in the popover; kinds without their own label get the fallback. */
export function kindLabel(kind: string, fallback: string): string {
  const label = sourceLabel(kind);
  return label && label !== kind ? label : fallback;
}

export const isWebSource = (s: ChatSource) => s.source_kind === "web";

/** The title a source is listed under; `tr` gives the recording texts. */
export function sourceTitle(s: ChatSource, tr: Translate): string {
  const lastSegment = (s.path ?? "").split("/").filter(Boolean).pop() ?? "";
  const name = withoutBidiControls(s.filename || lastSegment || "Quelle").trim();
  if (s.source_kind === "recording") {
    const m = /(\d{4})[-_](\d{2})[-_](\d{2})/.exec(name);
    return m ? tr("chat.recording.recordedOn", { date: `${m[3]}.${m[2]}.${m[1]}` }) : tr("chat.recording.windowTitle");
  }
  if (TIMESTAMP_KINDS.has(s.source_kind)) {
    const cleaned = name
      .replace(/^\d{4}-\d{2}-\d{2}T[\d-]+_?/, "")
      .replace(/\.(md|txt|json|eml)$/i, "")
      .replace(/[-_]+/g, " ")
      .trim();
    if (cleaned) return cleaned;
    const dot = name.lastIndexOf(".");
    return dot > 0 ? name.slice(0, dot) : name;
  }
  return name;
}

// A prefix is a whole word: "Report" is no reply to "port".
const REPLY_PREFIX = /^(?:(?:aw|re|fw|fwd|wg|antwort)\b:?\s*)+/i;

/** The key under which duplicate sources merge. */
export function sourceKey(s: ChatSource, title: string): string {
  if (s.source_kind === "outlook") {
    const subject = title.toLowerCase().replace(REPLY_PREFIX, "").replace(/\s+/g, " ").trim();
    if (subject) return "mail:" + subject;
  }
  if (s.doc_id !== null && s.doc_id !== undefined) return "d:" + s.doc_id;
  if (s.permalink) return "p:" + s.permalink;
  if (s.path) return "f:" + s.path;
  return "n:" + s.number;
}

/** Duplicates merged into their first appearance (numbers collected), used ones first. */
export function mergeSources(list: ChatSource[], title: (s: ChatSource) => string): MergedSource[] {
  const byKey = new Map<string, MergedSource>();
  for (const s of list) {
    const key = sourceKey(s, title(s));
    const have = byKey.get(key);
    if (!have) {
      byKey.set(key, { ...s, numbers: [s.number] });
      continue;
    }
    have.numbers.push(s.number);
    if (s.benutzt) {
      have.benutzt = true;
      have.stellen = Math.max(have.stellen ?? 0, s.stellen ?? 0);
    }
  }
  const merged = [...byKey.values()];
  return [...merged.filter((m) => m.benutzt), ...merged.filter((m) => !m.benutzt)];
}

/** The host of a web address without a leading "www.", or "". */
export function hostOf(address: string | null | undefined): string {
  if (!address) return "";
  try {
    return new URL(address).hostname.replace(/^www\./, "");
  } catch {
    return "";
  }
}

const OFFICE = /\.(docx|xlsx|pptx|doc|xls|ppt)$/i;

export type SourceOpen =
  { kind: "preview"; docId: number } | { kind: "external"; url: string } | { kind: "viewer"; url: string } | null;

/** What a click on a source row opens. */
export function sourceRowTarget(s: ChatSource): SourceOpen {
  if (!isWebSource(s) && s.doc_id !== null && !OFFICE.test(s.filename || s.path || ""))
    return { kind: "preview", docId: s.doc_id };
  if (s.permalink) return { kind: "external", url: s.permalink };
  if (s.doc_id !== null) return { kind: "preview", docId: s.doc_id };
  if (s.viewer_url) return { kind: "viewer", url: s.viewer_url };
  return null;
}

/** What a click on a source badge opens; null when the badge is not clickable. */
export function sourceBadgeTarget(s: ChatSource | undefined): SourceOpen {
  if (!s || (!s.permalink && s.doc_id === null)) return null;
  if (s.doc_id !== null) return { kind: "preview", docId: s.doc_id };
  if (s.viewer_url) return { kind: "viewer", url: s.viewer_url };
  return { kind: "external", url: s.permalink! };
}
