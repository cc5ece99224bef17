// The page-wide cache of loaded threads, so opening a conversation does not wait for the network.
import { onSessionEnd } from "../lib/api/core";
import { fetchMailThread, fetchMailThreadLive } from "./api";
import { conversationKey, type MailItem, type ThreadMessage } from "./types";

export const threadCache = new Map<string, ThreadMessage[]>();
const fetching = new Set<string>();
// Counts the sign-ins' ends: a thread read for the user before is not kept for the next.
let generation = 0;
onSessionEnd(() => {
  generation++;
  threadCache.clear();
  fetching.clear();
});

export function prefetchThread(m: MailItem | null | undefined): void {
  if (!m) return;
  const key = conversationKey(m);
  if (!key || threadCache.has(key) || fetching.has(key)) return;
  fetching.add(key);
  const mine = generation;
  const req = m.graph_id ? fetchMailThreadLive(m.graph_id) : fetchMailThread(m.doc_id as number);
  req
    .then((msgs) => {
      if (msgs && mine === generation) threadCache.set(key, msgs);
    })
    .catch(() => {})
    .finally(() => fetching.delete(key));
}
