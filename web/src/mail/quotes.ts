// Quoted history inside a mail body is found by the markers common mail clients write, and folded.

export const HTML_QUOTE_SELECTOR =
  "#appendonsend, div[id^='divRplyFwdMsg'], div[id^='x_divRplyFwdMsg'], .gmail_quote, blockquote[type='cite']";

export interface SplitBody {
  main: string;
  quote: string | null;
}

/** Splits sanitised HTML at the first quote marker (HTML of both parts). */
export function splitHtmlQuote(sanitized: string): SplitBody {
  const doc = new DOMParser().parseFromString(sanitized, "text/html");
  const body = doc.body;
  const marker = body ? body.querySelector(HTML_QUOTE_SELECTOR) : null;
  if (!body || !marker || !body.contains(marker) || body.innerHTML.trim() === "") {
    return { main: body ? body.innerHTML : "", quote: null };
  }
  const range = doc.createRange();
  range.setStartBefore(marker);
  range.setEndAfter(body.lastChild ?? marker);
  const cut = range.extractContents();
  const holder = doc.createElement("div");
  holder.appendChild(cut);
  if ((body.textContent ?? "").trim().length < 2) {
    return { main: body.innerHTML + holder.innerHTML, quote: null };
  }
  return { main: body.innerHTML, quote: holder.innerHTML };
}

const MAX_MARKER_LINE = 400;
const PLAIN_MARKERS = [
  /^\s*(?:\*\*)?(?:Von|From|Gesendet von|Sent):(?:\*\*)?\s/i,
  /^-{3,}\s*Urspr[üu]ngliche Nachricht\s*-{3,}/i,
  /^\s*Am .{0,90} schrieb[^\n]*:/,
  /^On .{0,140} wrote:/,
  /^_{6,}/,
];

/** The line without the spaces and tabs at its end (one backward scan). */
function trimBlanksEnd(line: string): string {
  let end = line.length;
  while (end > 0 && (line[end - 1] === " " || line[end - 1] === "\t")) end--;
  return end === line.length ? line : line.slice(0, end);
}

/** A line of four or more dashes and nothing else (white space around it aside). */
function isDashRule(line: string): boolean {
  const t = line.trim();
  return t.length >= 4 && t.replaceAll("-", "") === "";
}

export function tidyPlain(text: string): string {
  return text
    .replace(/_{4,}/g, "")
    .split("\n")
    .filter((l) => !isDashRule(l))
    .map(trimBlanksEnd)
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

/** Removes cid images and cid references in brackets or parentheses. Linear time: no class admits
 *  the character that opens its construct, so a failed attempt never rescans what the next reads. */
export function stripCid(text: string): string {
  return text
    .replace(/!\[[^[\]\n]*\]\(\s*cid:[^()\n]*\)/gi, "")
    .replace(/\[cid:[^[\]\n]*\]/gi, "")
    .replace(/\(cid:[^()\n]*\)/gi, "");
}

export function splitPlainQuote(raw: string): SplitBody {
  const text = stripCid(String(raw ?? "").replace(/\r\n?/g, "\n"));
  const lines = text.split("\n");
  let at = -1;
  for (let i = 0; i < lines.length && at < 0; i++) {
    const line = lines[i].slice(0, MAX_MARKER_LINE);
    if (PLAIN_MARKERS.some((r) => r.test(line))) at = i;
  }
  if (at < 0) return { main: tidyPlain(text), quote: null };
  const before = tidyPlain(lines.slice(0, at).join("\n"));
  const after = tidyPlain(lines.slice(at).join("\n"));
  if (before.length < 2) return { main: tidyPlain(text), quote: null };
  return { main: before, quote: after || null };
}

/** Every single line break becomes a Markdown hard break. */
export function hardBreaks(text: string): string {
  return text.replace(/([^\n])\n(?=[^\n])/g, "$1  \n");
}
