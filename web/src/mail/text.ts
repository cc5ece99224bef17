// Text helpers of the mail list: snippets and address lists.

/** How much of a text a snippet is made from: the list shows a line of it. */
const SNIPPET_SOURCE = 4000;

/** Removes images, cid references, bold header labels and web addresses; collapses white space.
 *  Linear time: no pattern's class admits the character that opens its construct. */
export function cleanSnippet(text: string | null | undefined): string {
  if (!text) return "";
  return String(text)
    .slice(0, SNIPPET_SOURCE)
    .replace(/!\[[^[\]\n]*\]\([^()\n]*\)/g, " ")
    .replace(/[[(]cid:[^[\]()\s]*[\])]/gi, " ")
    .replace(/cid:\S+/gi, " ")
    .replace(/\*{1,2}(?:Von|From|Datum|Date|An|To|Betreff|Subject):\*{1,2}/g, " ")
    .replace(/https?:\/\/\S+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

/** An address list given as array or as one text separated by "," or ";": the parts with an at sign. */
export function addressList(v: string[] | string | null | undefined): string[] {
  const parts = Array.isArray(v) ? v.flatMap((x) => String(x ?? "").split(/[,;]/)) : String(v ?? "").split(/[,;]/);
  return parts.map((p) => p.trim()).filter((p) => p.includes("@"));
}

/** The snippet of a sent text: white space collapsed, trimmed, at most 160 characters. */
export function snippetOf(text: string): string {
  return text.replace(/\s+/g, " ").trim().slice(0, 160);
}
