// The search's operations on the knowledge server: the global search and a chat hit's context.
import { read, readOrFail, list } from "../lib/api/knowledgeRequest";
import * as v from "valibot";
import { idValue, optional, orDefault, type Schema } from "../lib/api/answers";
import type { SearchAnswer, SearchHit } from "./searchModel";

/** A turn around a search hit; its fields belong to the search preview. */
export type ContextTurn = unknown;
const text = optional(v.string());

/** A hit as the search page reads it: its title, document, link and time. */
const searchHitSchema = v.looseObject({
  id: optional(idValue),
  doc_id: optional(v.number()),
  title: text,
  filename: text,
  snippet: text,
  source_kind: text,
  sender: text,
  permalink: text,
  when: optional(v.number()),
}) satisfies Schema<SearchHit>;

/** The answer needs its groups, each a list of hits; an answer without them found nothing it can say. */
const searchAnswerSchema = v.looseObject({
  query: orDefault(v.string(), () => ""),
  mode: v.string(),
  groups: v.record(v.string(), v.array(searchHitSchema)),
  search_query: text,
}) satisfies Schema<SearchAnswer>;

export async function getChatContext(turnId: string | number, window = 3) {
  return read<ContextTurn[]>([], "/search/chat-context", { query: { turn_id: turnId, window } }, (j) =>
    list<ContextTurn>(j.turns),
  );
}

/**
 * The hits by group. A search that fails (offline, an error answer, an answer of the wrong shape)
 * throws: no answer is no "nothing found".
 */
export async function searchGlobal(q: string, mode = "keyword", limit = 8): Promise<SearchAnswer> {
  if ((q ?? "").trim().length < 2) return { query: q, mode, groups: {} };
  return readOrFail("/search/global", { query: { q, mode, limit } }, searchAnswerSchema);
}
