// Reply, reply-all and forward headers.
import { addressList } from "./text";
import { isOutbound, type MailItem, type MailMode, type ThreadMessage } from "./types";

export interface ReplyHeaders {
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
}

const REPLY_PREFIX = /^\s*(aw|re|wg|fw|fwd|antw|antwort)\s*:/i;
const FORWARD_PREFIX = /^\s*(wg|fw|fwd)\s*:/i;

export function replySubject(base: string): string {
  if (!base) return "AW:";
  return REPLY_PREFIX.test(base) ? base : "AW: " + base;
}

export function forwardSubject(base: string): string {
  if (!base) return "WG:";
  return FORWARD_PREFIX.test(base) ? base : "WG: " + base;
}

/** The message with the given provider id, else the newest message, else none. */
export function targetMessage(
  thread: ThreadMessage[] | null | undefined,
  gid: string | null | undefined,
): ThreadMessage | null {
  if (!thread || thread.length === 0) return null;
  return (gid && thread.find((m) => m.graph_id === gid)) || thread[thread.length - 1];
}

export function replyHeaders(
  mode: MailMode,
  target: ThreadMessage | null,
  conversation: Pick<MailItem, "subject" | "label" | "sender_email">,
  ownAddress: string | null,
): ReplyHeaders {
  const base = String(target?.subject || conversation.subject || conversation.label || "").trim();
  if (mode === "forward") return { to: [], cc: [], bcc: [], subject: forwardSubject(base) };
  const targetTo = addressList(target?.to);
  let to: string[];
  if (target && isOutbound(target.direction)) {
    to = targetTo;
  } else {
    const sender = (target?.sender_email || conversation.sender_email || "").trim();
    to = sender ? [sender] : targetTo;
  }
  const cc: string[] = [];
  if (mode === "replyAll") {
    const seen = new Set([...(ownAddress ? [ownAddress.toLowerCase()] : []), ...to.map((a) => a.toLowerCase())]);
    for (const a of [...targetTo, ...addressList(target?.cc)]) {
      const k = a.toLowerCase();
      if (seen.has(k)) continue;
      seen.add(k);
      cc.push(a);
    }
  }
  return { to, cc, bcc: [], subject: replySubject(base) };
}
