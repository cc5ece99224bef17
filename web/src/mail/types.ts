// Mail records of the knowledge server's mirror of the user's mailbox.

export interface MailItem {
  id: string;
  graph_id?: string | null;
  doc_id?: number | null;
  conv_key?: string;
  subject?: string | null;
  label?: string | null;
  sender_name?: string | null;
  sender_email?: string | null;
  direction?: string;
  ts?: number | string | null;
  is_read?: boolean;
  snippet?: string | null;
  you_replied_last?: boolean;
  source_kind?: string;
  permalink?: string | null;
}

export interface MailFolder {
  folder: string;
  name: string;
  unread: number;
}

export interface MailAttachmentInfo {
  name: string;
  size?: number | null;
  content_type?: string;
  url?: string | null;
}

export interface ThreadMessage {
  graph_id?: string | null;
  doc_id?: number | null;
  subject?: string | null;
  sender_name?: string | null;
  sender_email?: string | null;
  direction?: string | null;
  ts?: number | string | null;
  to?: string[] | string | null;
  cc?: string[] | string | null;
  bcc?: string[] | string | null;
  body?: string;
  body_html?: string;
  attachments?: MailAttachmentInfo[];
}

export interface MailDraft {
  to: string[];
  cc?: string[];
  subject: string;
  body: string;
}

export interface ContactSuggestion {
  name: string;
  email: string;
  org?: string | null;
}

export type MailMode = "reply" | "replyAll" | "forward" | "new";

export const isOutbound = (d: string | null | undefined) => String(d ?? "").toLowerCase() === "outbound";

/** The conversation key of the thread cache: the provider id, else "doc:" and the document id. */
export function conversationKey(m: { graph_id?: string | null; doc_id?: number | null }): string | null {
  if (m.graph_id) return m.graph_id;
  if (m.doc_id !== null && m.doc_id !== undefined) return "doc:" + m.doc_id;
  return null;
}
