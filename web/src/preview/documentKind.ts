// What a knowledge-server document is, for choosing its view.

export interface RawDocument {
  source_kind?: string;
  filename?: string;
  content?: string;
  metadata?: {
    subject?: string;
    sender?: string;
    sender_name?: string;
    to?: string | string[];
    cc?: string | string[];
    timestamp?: string;
    chat_label?: string;
    audio_path?: string;
    [k: string]: unknown;
  };
  raw_url?: string;
  view_url?: string;
}

export type DocumentKind = "mail" | "messenger" | "recording" | "file";

const MAIL = ["outlook", "outlook_attachments", "gmail"];
const MESSENGER = ["teams", "teams_channel", "slack", "chat"];

export function documentKind(doc: Pick<RawDocument, "source_kind">): DocumentKind {
  const k = (doc.source_kind ?? "").toLowerCase();
  if (MAIL.includes(k)) return "mail";
  if (MESSENGER.includes(k)) return "messenger";
  if (k === "recording") return "recording";
  return "file";
}

export function endsWithAny(name: string | undefined, endings: string[]): boolean {
  const n = (name ?? "").toLowerCase();
  return endings.some((e) => n.endsWith(e));
}

export const isPdf = (mime: string | null | undefined, name: string | undefined) =>
  mime === "application/pdf" || endsWithAny(name, [".pdf"]);

export const isImage = (mime: string | null | undefined, name: string | undefined) =>
  (mime ?? "").startsWith("image/") || endsWithAny(name, [".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"]);

export const isSpreadsheet = (name: string | undefined) => endsWithAny(name, [".xlsx", ".xlsm", ".xls", ".csv"]);

const NAME_CHAR = /[A-Za-z0-9_.-]/;

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

/** The recording's audio from its metadata: the last path segment when it is a ".wav". */
export function audioFromMetadata(doc: RawDocument): string | null {
  const p = doc.metadata?.audio_path;
  if (typeof p !== "string") return null;
  const name = lastSegment(p);
  return name.toLowerCase().endsWith(".wav") && name.length > 4 ? name : null;
}

/** The first ".audio/" reference to a ".wav" file in a text. */
export function audioReferenceIn(content: string): string | null {
  let at = content.indexOf(".audio/");
  while (at >= 0) {
    let end = at + 7;
    while (end < content.length && NAME_CHAR.test(content[end])) end++;
    const name = content.slice(at + 7, end);
    if (name.toLowerCase().endsWith(".wav") && name.length > 4) return name;
    at = content.indexOf(".audio/", at + 7);
  }
  return null;
}

/** The first name ending ".wav" (letters, digits, "_", "." and "-") anywhere in a text. */
export function wavNameIn(content: string): string | null {
  const re = /\.wav/gi;
  for (let m = re.exec(content); m; m = re.exec(content)) {
    const end = m.index + 4;
    if (end < content.length && NAME_CHAR.test(content[end])) continue;
    let start = m.index;
    while (start > 0 && NAME_CHAR.test(content[start - 1])) start--;
    if (start < m.index) return content.slice(start, end);
  }
  return null;
}

/** A date text with day, month, year, hour and minute in digits; other text as it is. */
export function formatDocTime(text: string | undefined | null, locale: string): string {
  if (!text) return "";
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return d.toLocaleString(locale, {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

/** Initials of a name: the first letters of its first two words (split at spaces and dots). */
export function initials(name: string | undefined | null): string {
  const words = (name ?? "").split(/[\s.]+/).filter(Boolean);
  const s = words
    .slice(0, 2)
    .map((w) => w[0].toUpperCase())
    .join("");
  return s || "?";
}
