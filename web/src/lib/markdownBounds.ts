// Bounds on Markdown that comes from outside, so the renderer's work grows with the text and its
// recursion stays small: a line that opens thousands of nested block quotes or list items, or list
// items nested by their indentation line after line, are drawn with the deepest levels folded
// into the last one that is kept; a paragraph flooded with square brackets (whose every "]" the
// renderer matches against every "[" before it) shows them as plain characters.

/** Deepest nesting of block quotes and list items opened on one line that is drawn. */
export const MAX_NESTING = 24;

const isDigit = (c: string | undefined) => c !== undefined && c >= "0" && c <= "9";
const isBlank = (c: string | undefined) => c === " " || c === "\t";

/** Index just after one container marker (">", a bullet or an ordinal with its space) at `i`, or -1. */
function markerEnd(text: string, i: number, end: number): number {
  let j = i;
  for (let s = 0; s < 3 && j < end && text[j] === " "; s++) j++;
  if (j >= end) return -1;
  const c = text[j];
  if (c === ">") return j + 1 < end && text[j + 1] === " " ? j + 2 : j + 1;
  if (c === "-" || c === "*" || c === "+") return isBlank(text[j + 1]) && j + 1 < end ? j + 2 : -1;
  let k = j;
  while (k < end && k - j < 9 && isDigit(text[k])) k++;
  if (k === j || k >= end || (text[k] !== "." && text[k] !== ")")) return -1;
  return k + 1 < end && isBlank(text[k + 1]) ? k + 2 : -1;
}

/** Deepest indentation (columns) of a list item that is kept: about MAX_NESTING levels of "- ". */
export const MAX_LIST_INDENT = 2 * MAX_NESTING;
/** More square brackets than this in one paragraph and they all show as plain characters. */
export const MAX_BRACKETS = 256;

/**
 * The text with the start of some lines rewritten: `cut` sees each line (from `at` to `end`) and
 * answers the text that replaces its beginning and where the rest of the line resumes, or null.
 */
function rewriteLineStarts(text: string, cut: (at: number, end: number) => [string, number] | null): string {
  const parts: string[] = [];
  let copied = 0;
  for (let at = 0; at < text.length;) {
    let end = text.indexOf("\n", at);
    if (end < 0) end = text.length;
    const r = cut(at, end);
    if (r) {
      parts.push(text.slice(copied, at), r[0]);
      copied = r[1];
    }
    at = end + 1;
  }
  if (parts.length === 0) return text;
  parts.push(text.slice(copied));
  return parts.join("");
}

/** The text with the containers each line opens cut to `max` levels; other lines unchanged. */
function boundLineNesting(text: string, max: number): string {
  return rewriteLineStarts(text, (at, end) => {
    let i = at;
    let count = 0;
    let keep = at;
    for (let next = markerEnd(text, i, end); next >= 0; next = markerEnd(text, i, end)) {
      i = next;
      if (++count === max) keep = i;
    }
    return count > max ? [text.slice(at, keep), i] : null;
  });
}

/** List items indented deeper than MAX_LIST_INDENT columns are indented that far. */
function boundListIndent(text: string): string {
  return rewriteLineStarts(text, (at, end) => {
    let i = at;
    let col = 0;
    while (i < end && isBlank(text[i])) col += text[i++] === "\t" ? 4 - (col % 4) : 1;
    const item = col > MAX_LIST_INDENT && text[i] !== ">" && markerEnd(text, i, end) >= 0;
    return item ? [" ".repeat(MAX_LIST_INDENT), i] : null;
  });
}

/** The longest run of `c` in the text. */
function longestRun(text: string, c: string): number {
  let best = 0;
  for (let i = 0, run = 0; i < text.length; i++) best = Math.max(best, (run = text[i] === c ? run + 1 : 0));
  return best;
}

/**
 * Each paragraph (text between blank lines) with more than MAX_BRACKETS square brackets is shown
 * as it was written, in a fenced block: the renderer reads such a block in one pass.
 */
function boundBrackets(text: string): string {
  if (text.length <= MAX_BRACKETS) return text;
  const out: string[] = [];
  let start = 0;
  const flush = (end: number) => {
    const para = text.slice(start, end);
    let n = 0;
    for (let i = 0; i < para.length && n <= MAX_BRACKETS; i++) if (para[i] === "[" || para[i] === "]") n++;
    if (n <= MAX_BRACKETS) out.push(para);
    else {
      const body = para.replace(/\n+$/, "");
      const fence = "~".repeat(Math.max(3, longestRun(body, "~") + 1));
      out.push(`${fence}\n${body}\n${fence}\n` + para.slice(body.length));
    }
    start = end;
  };
  for (let at = text.indexOf("\n\n"); at >= 0; at = text.indexOf("\n\n", at + 2)) flush(at + 2);
  flush(text.length);
  return out.join("");
}

/** Outside Markdown bounded as above before the renderer reads it. */
export function boundNesting(text: string, max = MAX_NESTING): string {
  return boundBrackets(boundListIndent(boundLineNesting(text, max)));
}
