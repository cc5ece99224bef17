// Unsent mail text in the page's local storage; every access tolerates storage errors.

export const DRAFT_PREFIX = "marlix:maildraft:";
export const NEW_DRAFT_KEY = "marlix:maildraft:new";

export function replyDraftKey(m: { graph_id?: string | null; doc_id?: number | null }): string {
  if (m.graph_id) return DRAFT_PREFIX + m.graph_id;
  if (m.doc_id !== null && m.doc_id !== undefined) return DRAFT_PREFIX + "doc:" + m.doc_id;
  return DRAFT_PREFIX + "x";
}

export function readDraft(key: string): string {
  try {
    return localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

export function writeDraft(key: string, text: string): void {
  try {
    if (text.trim() === "") localStorage.removeItem(key);
    else localStorage.setItem(key, text);
  } catch {
    /* storage unavailable */
  }
}

export interface NewMailFields {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
}

export function readNewDraft(): NewMailFields | null {
  try {
    const raw = localStorage.getItem(NEW_DRAFT_KEY);
    if (!raw) return null;
    const j = JSON.parse(raw);
    if (!j || typeof j !== "object") return null;
    const s = (v: unknown) => (typeof v === "string" ? v : "");
    return { to: s(j.to), cc: s(j.cc), bcc: s(j.bcc), subject: s(j.subject), body: s(j.body) };
  } catch {
    return null;
  }
}

export function writeNewDraft(f: NewMailFields): void {
  try {
    if ([f.to, f.cc, f.bcc, f.subject, f.body].every((v) => v.trim() === "")) localStorage.removeItem(NEW_DRAFT_KEY);
    else localStorage.setItem(NEW_DRAFT_KEY, JSON.stringify({ to: f.to, cc: f.cc, bcc: f.bcc, subject: f.subject, body: f.body }));
  } catch {
    /* storage unavailable */
  }
}

export function clearNewDraft(): void {
  try {
    localStorage.removeItem(NEW_DRAFT_KEY);
  } catch {
    /* storage unavailable */
  }
}
