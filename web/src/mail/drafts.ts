// Unsent mail text in the page's local storage; every access tolerates storage errors.
import { STORAGE } from "../lib/api/core";

export const DRAFT_PREFIX = STORAGE.mailDraftPrefix;
export const NEW_DRAFT_KEY = STORAGE.mailDraftNew;
/** The new mail the chat drafted, apart from the one the user writes: sending one leaves the other. */
export const CHAT_DRAFT_KEY = DRAFT_PREFIX + "chat";

type DraftOwner = { conv_key?: string; graph_id?: string | null; doc_id?: number | null };

/** The key of the newest message (provider id, else indexed id): how reply drafts were stored once. */
function messageDraftKey(m: DraftOwner): string {
  if (m.graph_id) return DRAFT_PREFIX + m.graph_id;
  if (m.doc_id !== null && m.doc_id !== undefined) return DRAFT_PREFIX + "doc:" + m.doc_id;
  return DRAFT_PREFIX + "x";
}

/**
 * A reply draft belongs to its conversation, so a new message from the other side (a new newest
 * message id) keeps the half-written text; entries without a conversation key fall back to the
 * newest message.
 */
export function replyDraftKey(m: DraftOwner): string {
  return m.conv_key ? DRAFT_PREFIX + "conv:" + m.conv_key : messageDraftKey(m);
}

/** The reply draft of a conversation, also one stored under its newest message's key before. */
export function readReplyDraft(m: DraftOwner): string {
  const key = replyDraftKey(m);
  const legacy = messageDraftKey(m);
  return readDraft(key) || (legacy !== key ? readDraft(legacy) : "");
}

/** Stores (blank: removes) a conversation's reply draft, and drops its copy under the older key. */
export function writeReplyDraft(m: DraftOwner, text: string): void {
  const key = replyDraftKey(m);
  const legacy = messageDraftKey(m);
  writeDraft(key, text);
  if (legacy !== key) writeDraft(legacy, "");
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

/**
 * A stored new mail. The chat's draft is stored with `source`, the draft it started from, and is
 * read back only for that same draft.
 */
export function readNewDraft(key: string = NEW_DRAFT_KEY, source?: string): NewMailFields | null {
  try {
    const raw = localStorage.getItem(key);
    if (!raw) return null;
    const j = JSON.parse(raw);
    if (!j || typeof j !== "object") return null;
    const s = (v: unknown) => (typeof v === "string" ? v : "");
    if (source !== undefined && j.source !== source) return null;
    return { to: s(j.to), cc: s(j.cc), bcc: s(j.bcc), subject: s(j.subject), body: s(j.body) };
  } catch {
    return null;
  }
}

export function writeNewDraft(f: NewMailFields, key: string = NEW_DRAFT_KEY, source?: string): void {
  try {
    if ([f.to, f.cc, f.bcc, f.subject, f.body].every((v) => v.trim() === "")) localStorage.removeItem(key);
    else
      localStorage.setItem(
        key,
        JSON.stringify({
          to: f.to,
          cc: f.cc,
          bcc: f.bcc,
          subject: f.subject,
          body: f.body,
          ...(source !== undefined ? { source } : {}),
        }),
      );
  } catch {
    /* storage unavailable */
  }
}

export function clearNewDraft(key: string = NEW_DRAFT_KEY): void {
  try {
    localStorage.removeItem(key);
  } catch {
    /* storage unavailable */
  }
}
