// The page-wide cache of loaded threads, so opening a conversation does not wait for the network.
import { fetchMailThread, fetchMailThreadLive } from "./api";
import { conversationKey, type MailItem, type ThreadMessage } from "./types";

export const threadCache = new Map<string, ThreadMessage[]>();
const fetching = new Set<string>();

export function prefetchThread(m: MailItem | null | undefined): void {
  if (!m) return;
  const key = conversationKey(m);
  if (!key || threadCache.has(key) || fetching.has(key)) return;
  fetching.add(key);
  const req = m.graph_id ? fetchMailThreadLive(m.graph_id) : fetchMailThread(m.doc_id as number);
  req
    .then((msgs) => {
      if (msgs) threadCache.set(key, msgs);
    })
    .catch(() => {})
    .finally(() => fetching.delete(key));
}
