// Splits Markdown into code and prose, so that text conventions never rewrite code.
// One pass over the text: fenced blocks (``` or ~~~ at any indentation, as in list items; closed
// by a fence of the same character at least as long, or by the end), indented blocks (four
// columns deeper than the list they stand in, after a blank line) and inline code spans (a run of
// n backticks closed by the next run of exactly n; an unclosed run is plain text).

export interface Segment {
  code: boolean;
  text: string;
}

const FENCE = /^[ \t]*(`{3,}|~{3,})/;
const LIST_MARKER = /^([ \t]*)(?:[-*+]|\d{1,9}[.)])([ \t]+)\S/;

function fenceOf(line: string): string | null {
  const m = FENCE.exec(line);
  if (!m) return null;
  // A backtick fence's info text holds no backtick (else the line is inline code).
  if (m[1][0] === "`" && line.indexOf("`", m[0].length) >= 0) return null;
  return m[1];
}

function closesFence(line: string, open: string): boolean {
  const f = fenceOf(line);
  return f !== null && f[0] === open[0] && f.length >= open.length && line.trim() === f;
}

/** Columns of leading white space, a tab counting to the next multiple of four. */
function indentOf(line: string): number {
  let col = 0;
  for (const c of line) {
    if (c === " ") col++;
    else if (c === "\t") col += 4 - (col % 4);
    else break;
  }
  return col;
}

const blank = (line: string) => line.trim() === "";

/** Inline code spans of a prose passage that holds no fenced block. Every run of backticks is
 *  paired with the next run of the same length, found through one list per length. */
function splitInline(text: string, out: Segment[]): void {
  const runs: { at: number; end: number }[] = [];
  for (let i = text.indexOf("`"); i >= 0; i = text.indexOf("`", i)) {
    let end = i;
    while (end < text.length && text[end] === "`") end++;
    runs.push({ at: i, end });
    i = end;
  }
  const byLength = new Map<number, number[]>();
  runs.forEach((r, k) => {
    const n = r.end - r.at;
    const list = byLength.get(n);
    if (list) list.push(k);
    else byLength.set(n, [k]);
  });
  const cursor = new Map<number, number>();
  let prose = 0;
  for (let k = 0; k < runs.length; k++) {
    const r = runs[k];
    if (r.at < prose) continue;
    const n = r.end - r.at;
    const list = byLength.get(n)!;
    let c = cursor.get(n) ?? 0;
    while (c < list.length && list[c] <= k) c++;
    cursor.set(n, c);
    if (c >= list.length) continue;
    const close = runs[list[c]];
    if (r.at > prose) out.push({ code: false, text: text.slice(prose, r.at) });
    out.push({ code: true, text: text.slice(r.at, close.end) });
    prose = close.end;
    k = list[c];
  }
  if (prose < text.length) out.push({ code: false, text: text.slice(prose) });
}

/** For every line, whether it belongs to a code block: fenced (the fence lines included) or
 *  indented (with the blank lines inside it). */
export function codeLines(lines: string[]): boolean[] {
  const flags = new Array<boolean>(lines.length).fill(false);
  /** Where the content of the innermost open list item begins, or -1 outside lists. */
  let listContent = -1;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (blank(line)) continue;
    const indent = indentOf(line);
    const codeIndent = Math.max(listContent, 0) + 4;
    const open = indent < codeIndent ? fenceOf(line) : null;
    if (open !== null) {
      let end = i + 1;
      while (end < lines.length && !closesFence(lines[end], open)) end++;
      const last = Math.min(end, lines.length - 1);
      for (let n = i; n <= last; n++) flags[n] = true;
      i = last;
      continue;
    }
    const afterBreak = i === 0 || blank(lines[i - 1]) || flags[i - 1];
    if (afterBreak && indent >= codeIndent) {
      let end = i;
      while (end + 1 < lines.length && (blank(lines[end + 1]) || indentOf(lines[end + 1]) >= codeIndent)) end++;
      while (end > i && blank(lines[end])) end--;
      for (let n = i; n <= end; n++) flags[n] = true;
      i = end;
      continue;
    }
    const item = LIST_MARKER.exec(line);
    if (item) listContent = item[0].length - 1;
    else if (indent === 0 && i > 0 && blank(lines[i - 1])) listContent = -1;
  }
  return flags;
}

/** The text cut into code and prose segments; joined again they give the text back unchanged. */
export function splitCode(text: string): Segment[] {
  const out: Segment[] = [];
  const lines = text.split("\n");
  const code = codeLines(lines);
  for (let i = 0; i < lines.length;) {
    let end = i;
    while (end < lines.length && code[end] === code[i]) end++;
    const part = lines.slice(i, end).join("\n") + (end < lines.length ? "\n" : "");
    if (code[i]) out.push({ code: true, text: part });
    else splitInline(part, out);
    i = end;
  }
  return out;
}

/** Applies `fn` to every prose segment of the text and leaves the code as it is. */
export function mapProse(text: string, fn: (prose: string) => string): string {
  return splitCode(text)
    .map((s) => (s.code ? s.text : fn(s.text)))
    .join("");
}
