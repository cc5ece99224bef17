// Splits Markdown into code and prose, so that text conventions never rewrite code.
// One pass over the text: fenced blocks (``` or ~~~, closed by a fence of the same character at
// least as long, or by the end) and inline code spans (a run of n backticks closed by the next run
// of exactly n; an unclosed run is plain text).

export interface Segment {
  code: boolean;
  text: string;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

function fenceOf(line: string): string | null {
  const m = FENCE.exec(line);
  return m ? m[1] : null;
}

function closesFence(line: string, open: string): boolean {
  const f = fenceOf(line);
  return f !== null && f[0] === open[0] && f.length >= open.length && line.trim() === f;
}

/** Inline code spans of a prose passage that holds no fenced block. */
function splitInline(text: string, out: Segment[]): void {
  let prose = 0;
  let i = 0;
  while (i < text.length) {
    if (text[i] !== "`") {
      i++;
      continue;
    }
    let run = i;
    while (run < text.length && text[run] === "`") run++;
    const n = run - i;
    let close = -1;
    for (let j = run; j < text.length; ) {
      if (text[j] !== "`") {
        j++;
        continue;
      }
      let k = j;
      while (k < text.length && text[k] === "`") k++;
      if (k - j === n) {
        close = k;
        break;
      }
      j = k;
    }
    if (close < 0) {
      i = run;
      continue;
    }
    if (i > prose) out.push({ code: false, text: text.slice(prose, i) });
    out.push({ code: true, text: text.slice(i, close) });
    prose = i = close;
  }
  if (prose < text.length) out.push({ code: false, text: text.slice(prose) });
}

/** For every line, whether it belongs to a fenced code block (the fence lines included). */
export function fencedLines(lines: string[]): boolean[] {
  const flags = new Array<boolean>(lines.length).fill(false);
  for (let i = 0; i < lines.length; i++) {
    const open = fenceOf(lines[i]);
    if (open === null) continue;
    let end = i + 1;
    while (end < lines.length && !closesFence(lines[end], open)) end++;
    const last = Math.min(end, lines.length - 1);
    for (let n = i; n <= last; n++) flags[n] = true;
    i = last;
  }
  return flags;
}

/** The text cut into code and prose segments; joined again they give the text back unchanged. */
export function splitCode(text: string): Segment[] {
  const out: Segment[] = [];
  const lines = text.split("\n");
  const fenced = fencedLines(lines);
  for (let i = 0; i < lines.length; ) {
    let end = i;
    while (end < lines.length && fenced[end] === fenced[i]) end++;
    const part = lines.slice(i, end).join("\n") + (end < lines.length ? "\n" : "");
    if (fenced[i]) out.push({ code: true, text: part });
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
