// The search's operations on the knowledge server: the global search and a chat hit's context.
import { read, readOrFail, list } from "../lib/api/knowledgeRequest";
import { recordAnswer } from "../lib/api/answers";
import type { Open } from "../lib/api/records";

/** A turn around a search hit; its fields belong to the search preview. */
export type ContextTurn = unknown;
/** The search answer; its groups belong to the search page. */
export type SearchResult = Open<{ query: string; mode: string; groups: Record<string, unknown> }>;

export async function getChatContext(turnId: string | number, window = 3) {
  return read<ContextTurn[]>([], "/search/chat-context", { query: { turn_id: turnId, window } }, (j) =>
    list<ContextTurn>(j.turns),
  );
}

/**
 * The answer as it is; `T` is the record the caller reads it as (the groups belong to the search
 * page). A search that fails (offline, an error answer) throws: no answer is no "nothing found".
 */
export async function searchGlobal<T = SearchResult>(q: string, mode = "keyword", limit = 8): Promise<T> {
  const empty = { query: q, mode, groups: {} } as unknown as T;
  if ((q ?? "").trim().length < 2) return empty;
  return readOrFail<T>("/search/global", { query: { q, mode, limit } }, recordAnswer<T>());
}
