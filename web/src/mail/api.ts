// The mail's operations on the knowledge server: lists, threads, read and archive flags,
// sending, drafting, contact suggestions and the signature.
import { send, read, readOrFail, postForResult, statusBodyError, list } from "../lib/api/knowledgeRequest";
import * as v from "valibot";
import { idValue, optional, type Schema } from "../lib/api/answers";
import { bodyText, errorMessage } from "../lib/api/core";
import type { Open } from "../lib/api/records";
import type { ContactSuggestion, MailFolder, MailItem, ThreadMessage } from "./types";

/** A page of the mail list; `failed` marks the empty page returned when the request failed. */
export type MailPage = Open<{ mails: MailItem[]; total?: number; has_more?: boolean; failed?: boolean }>;

const text = optional(v.string());

/** A mail of a list as the list reads it; its id reads as a text. */
const mailItemSchema = v.looseObject({
  id: v.pipe(
    idValue,
    v.transform((x) => String(x)),
  ),
  graph_id: text,
  doc_id: optional(v.number()),
  conv_key: text,
  subject: text,
  label: text,
  sender_name: text,
  sender_email: text,
  direction: text,
  ts: optional(v.union([v.number(), v.string()])),
  is_read: optional(v.boolean()),
  snippet: text,
  you_replied_last: optional(v.boolean()),
  source_kind: text,
  permalink: text,
}) satisfies Schema<MailItem>;

/** A page needs its list of mails; the count and "more" may be missing (the list counts itself). */
const mailPageSchema = v.looseObject({
  mails: v.array(mailItemSchema),
  total: optional(v.number()),
  has_more: optional(v.boolean()),
}) satisfies Schema<MailPage>;

/** A page of a folder; on failure an empty page marked `failed`, so a list can keep what it shows. */
export async function fetchMails({ limit = 50, offset = 0, folder = "inbox" } = {}) {
  return read<MailPage>(
    { mails: [], total: 0, has_more: false, failed: true },
    "/mails",
    { retry: true, query: { limit, offset, folder } },
    mailPageSchema,
  );
}

/** The folders with their unread counts; a list that cannot be read throws (the panel keeps the last one). */
export async function fetchMailFolders() {
  return readOrFail<MailFolder[]>("/mails/folders", { retry: true }, (j) => list<MailFolder>(j.folders));
}

export async function searchMails(q: string) {
  const t = (q ?? "").trim();
  if (t.length < 2) return [];
  return read<MailItem[]>([], "/mails/search", { retry: true, query: { q: t, limit: 12 } }, (j) =>
    list<MailItem>(j.mails),
  );
}

export async function fetchMailThread(docId: string | number) {
  return read<ThreadMessage[]>([], "/mails/thread", { retry: true, query: { doc_id: docId } }, (j) =>
    list<ThreadMessage>(j.messages),
  );
}

export async function fetchMailThreadLive(graphId: string) {
  return read<ThreadMessage[]>([], "/mails/thread-live", { retry: true, query: { graph_id: graphId } }, (j) =>
    list<ThreadMessage>(j.messages),
  );
}

export async function fetchMailThreadLocal(graphId: string) {
  return read<ThreadMessage[]>([], "/mails/thread-local", { retry: true, query: { graph_id: graphId } }, (j) =>
    list<ThreadMessage>(j.messages),
  );
}

/** The unread count, or null when it could not be read (no count is no "0 unread"). */
export async function fetchMailUnreadCount(): Promise<number | null> {
  return read<number | null>(
    null,
    "/mails/unread-count",
    { retry: true, noCache: true, query: { _v: Date.now() } },
    (j) => (typeof j.unread === "number" ? j.unread : null),
  );
}

export async function markMailRead(graphId: string, read_ = true): Promise<boolean> {
  try {
    const res = await send("/mail/read", { method: "POST", json: { graph_id: graphId, read: read_ } });
    return res.ok;
  } catch (e) {
    console.warn("markMailRead failed:", e);
    return false;
  }
}

export async function archiveMail(graphId: string, archived = true): Promise<boolean> {
  try {
    const res = await send("/mail/archive", { method: "POST", json: { graph_id: graphId, archived } });
    if (!res.ok) return false;
    try {
      const j = JSON.parse(await bodyText(res));
      return !(j && j.ok === false);
    } catch {
      return true;
    }
  } catch {
    return false;
  }
}

export interface MailAttachment {
  name: string;
  content_type: string;
  data_base64: string;
}

export interface OutgoingMail {
  graph_id?: string;
  mode: string;
  body: string;
  to?: string[];
  cc?: string[];
  bcc?: string[];
  subject?: string;
  attachments?: MailAttachment[];
}

export async function sendMail(mail: OutgoingMail) {
  const body: Record<string, unknown> = {
    graph_id: mail.graph_id ?? "",
    mode: mail.mode,
    body: mail.body,
    to: mail.to ?? [],
    cc: mail.cc ?? [],
    bcc: mail.bcc ?? [],
  };
  if (mail.subject) body.subject = mail.subject;
  body.attachments = (mail.attachments ?? []).map((attachment) => ({
    name: attachment.name,
    content_type: attachment.content_type,
    data_base64: attachment.data_base64,
  }));
  return postForResult("/mail/send", body, () => ({}));
}

export interface DraftMessage {
  sender_name?: string | null;
  sender_email?: string | null;
  direction?: string | null;
  subject?: string | null;
  body?: string | null;
  ts?: string | null;
}

export interface DraftRequest {
  tone?: string;
  action?: string;
  mode: string;
  to?: string[];
  instructions?: string;
  subject?: string;
  messages?: DraftMessage[];
}

export async function draftReply(request: DraftRequest) {
  const body: Record<string, unknown> = {
    tone: request.tone ?? "friendly",
    action: request.action ?? "draft",
    mode: request.mode,
    to: request.to ?? [],
  };
  if (request.instructions) body.instructions = request.instructions;
  if (request.subject) body.subject = request.subject;
  body.messages = (request.messages ?? []).map((message) => ({
    sender_name: message.sender_name ?? null,
    sender_email: message.sender_email ?? null,
    direction: message.direction ?? null,
    subject: message.subject ?? null,
    body: message.body ?? "",
    ts: message.ts ?? null,
  }));
  return postForResult("/mail/draft-reply", body, (j) => ({ draft: j.draft == null ? "" : String(j.draft) }));
}

export async function suggestContacts(q: string, limit = 8) {
  return read<ContactSuggestion[]>([], "/contacts/suggest", { query: { q, limit } }, (j) =>
    list<ContactSuggestion>(j.items),
  );
}

export async function getMailSignature() {
  const fb = { html: "", on_new: true, on_reply: true } as {
    html: string;
    on_new: boolean;
    on_reply: boolean;
    updated_at?: string | null;
  };
  return read(fb, "/mail/signature", {}, (j) => ({
    html: j.html == null ? "" : String(j.html),
    on_new: typeof j.on_new === "boolean" ? j.on_new : true,
    on_reply: typeof j.on_reply === "boolean" ? j.on_reply : true,
    updated_at: typeof j.updated_at === "string" ? j.updated_at : null,
  }));
}

export async function saveMailSignature({ html, onNew, onReply }: { html: string; onNew: boolean; onReply: boolean }) {
  try {
    const res = await send("/mail/signature", { method: "POST", json: { html, on_new: onNew, on_reply: onReply } });
    if (!res.ok) return { ok: false as const, error: await statusBodyError(res) };
    return { ok: true as const };
  } catch (e) {
    return { ok: false as const, error: errorMessage(e) };
  }
}
