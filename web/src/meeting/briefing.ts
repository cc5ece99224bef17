// The preparation window's sheets from a meeting brief, and the pill with the time until start.

export interface BriefingSource {
  doc_id?: number | string | null;
  filename?: string | null;
  permalink?: string | null;
}

export type Sheet =
  | { kind: "text"; title: string; text: string }
  | { kind: "points"; title: string; points: string[] }
  | { kind: "sources"; title: string; sources: BriefingSource[] };

const nonBlank = (s: unknown): s is string => typeof s === "string" && s.trim() !== "";

/** The document id of a source: a whole positive number, also when written as digits; null otherwise. */
export function docIdOf(s: BriefingSource): number | null {
  const v = s.doc_id;
  const n = typeof v === "number" ? v : typeof v === "string" && /^[0-9]{1,15}$/.test(v) ? Number(v) : NaN;
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

const hasDocId = (s: BriefingSource) => s.doc_id !== undefined && s.doc_id !== null && s.doc_id !== "";

/** Whether a source's button can open something, or is shown disabled as a source without either. */
function offered(s: BriefingSource): boolean {
  // A document id that is no number opens no viewer; without a link there is nothing to offer.
  return !hasDocId(s) || docIdOf(s) !== null || nonBlank(s.permalink);
}

export function sheetsOf(brief: unknown): Sheet[] {
  if (!brief || typeof brief !== "object") return [];
  const b = brief as Record<string, unknown>;
  const out: Sheet[] = [];
  if (nonBlank(b.about)) out.push({ kind: "text", title: "Worum es geht", text: b.about });
  const prep = Array.isArray(b.prep) ? b.prep.filter(nonBlank) : [];
  const groups = Math.ceil(prep.length / 3);
  for (let g = 0; g < groups; g++) {
    out.push({
      kind: "points",
      title: prep.length > 3 ? `Was vorbereiten (${g + 1})` : "Was vorbereiten",
      points: prep.slice(g * 3, g * 3 + 3),
    });
  }
  const related = (Array.isArray(b.related) ? b.related : []).filter(
    (s): s is BriefingSource =>
      Boolean(s) && typeof s === "object" && Object.keys(s as object).length > 0 && offered(s as BriefingSource),
  );
  if (related.length > 0) out.push({ kind: "sources", title: "Quellen", sources: related });
  return out;
}

/** The pill's text, or null without a start. */
export function untilPill(
  startTs: number | null | undefined,
  endTs: number | null | undefined,
  nowSec: number,
): { text: string; past: boolean } | null {
  if (typeof startTs !== "number" || !Number.isFinite(startTs)) return null;
  const m = Math.round((startTs - nowSec) / 60);
  if (m <= 0) {
    const end = typeof endTs === "number" && endTs > startTs ? endTs : startTs + 3600;
    return nowSec < end ? { text: "läuft", past: false } : { text: "vorbei", past: true };
  }
  if (m < 60) return { text: `in ${m} Min`, past: false };
  const h = Math.round(m / 60);
  if (h < 24) return { text: `in ${h} Std`, past: false };
  const d = Math.floor(h / 24);
  const r = h % 24;
  const dayPart = d === 1 ? "1 Tag" : `${d} Tagen`;
  return { text: d >= 3 || r === 0 ? `in ${dayPart}` : `in ${dayPart} ${r} Std`, past: false };
}

export const PREP_PROVIDER_NAMES: Record<string, string> = { teams: "Teams", zoom: "Zoom", meet: "Google Meet" };
