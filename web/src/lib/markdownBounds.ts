// Bounds on Markdown that comes from outside, so the renderer's recursion stays small: a line that
// opens thousands of nested block quotes or list items is drawn with the deepest levels folded
// into the last one that is kept.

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

/** The text with the containers each line opens cut to `max` levels; other lines unchanged. */
export function boundNesting(text: string, max = MAX_NESTING): string {
  const parts: string[] = [];
  let copied = 0;
  for (let at = 0; at < text.length;) {
    let end = text.indexOf("\n", at);
    if (end < 0) end = text.length;
    let i = at;
    let count = 0;
    let keep = at;
    for (let next = markerEnd(text, i, end); next >= 0; next = markerEnd(text, i, end)) {
      i = next;
      if (++count === max) keep = i;
    }
    if (count > max) {
      parts.push(text.slice(copied, keep));
      copied = i;
    }
    at = end + 1;
  }
  if (parts.length === 0) return text;
  parts.push(text.slice(copied));
  return parts.join("");
}
