// The answer's own conventions, turned into plain Markdown before it is rendered. Every pass is
// one scan over the text (no pattern that backtracks over what an answer sends), and none of
// them touches code.
import { boundNesting } from "../lib/markdownBounds";
import { stripArtifactTokens } from "./artifactTokens";
import { codeLines, mapProse } from "./codeSpans";

const LIST_LINE = /^[ \t]*(?:[-*+]|\d+[.)])\s/;
const VIEWER_OPEN = "[[VIEWER:";

const isDigit = (c: string | undefined) => c !== undefined && c >= "0" && c <= "9";

/** Where `needle` next occurs at or after `from`, remembered so that later calls go on from there. */
function nextFinder(text: string, needle: string) {
  let at = -1;
  return (from: number): number => {
    if (at !== Infinity && at < from) {
      const i = text.indexOf(needle, from);
      at = i < 0 ? Infinity : i;
    }
    return at;
  };
}

/** Viewer tokens become links to "viewer:<id>" with their label (brackets removed; ends at the
 *  first "]]" of its line). */
export function viewerLinks(text: string): string {
  if (!text.includes(VIEWER_OPEN)) return text;
  const closing = nextFinder(text, "]]");
  const lineEnd = nextFinder(text, "\n");
  const out: string[] = [];
  let copied = 0;
  for (let at = text.indexOf(VIEWER_OPEN); at >= 0; at = text.indexOf(VIEWER_OPEN, at + 1)) {
    let i = at + VIEWER_OPEN.length;
    const digits = i;
    while (isDigit(text[i])) i++;
    if (i === digits) continue;
    let label = "";
    let end: number;
    if (text.startsWith("]]", i)) end = i + 2;
    else if (text[i] === "|") {
      const close = closing(i + 1);
      if (close === Infinity || lineEnd(i + 1) < close) continue;
      label = text.slice(i + 1, close);
      end = close + 2;
    } else continue;
    const clean = label.replace(/[[\]]/g, "").trim() || "Volltext öffnen";
    out.push(text.slice(copied, at), `[${clean}](viewer:${text.slice(digits, i)})`);
    copied = end;
    at = end - 1;
  }
  if (copied === 0) return text;
  out.push(text.slice(copied));
  return out.join("");
}

/** Labels of reference definitions ("[3]: address") in the text. */
function definedLabels(text: string): Set<string> {
  const labels = new Set<string>();
  for (const m of text.matchAll(/^ {0,3}\[(\d{1,3})\]:/gm)) labels.add(m[1]);
  return labels;
}

const ADDRESS_STOP = new Set([" ", "\t", "\n", "(", "<", '"', "'"]);

/**
 * Removes bare citations ("[", one to three digits, "]", not followed by "(") with the spaces and
 * tabs before them. Kept: line breaks, the label of a reference link ("[text][3]", "[3]" with a
 * definition, the definition itself) and a citation inside a web address.
 */
export function removeCitations(text: string): string {
  if (!text.includes("[")) return text;
  const defined = definedLabels(text);
  const out: string[] = [];
  let copied = 0;
  let wordStart = 0;
  let wordHasScheme = false;
  let removedEnd = -1;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (ADDRESS_STOP.has(c)) {
      wordStart = i + 1;
      wordHasScheme = false;
      continue;
    }
    if (c === ":" && text.startsWith("//", i + 1)) wordHasScheme = true;
    if (c !== "[") continue;
    let j = i + 1;
    while (j < text.length && j - i <= 3 && isDigit(text[j])) j++;
    if (j === i + 1 || text[j] !== "]" || text[j + 1] === "(") continue;
    const label = text.slice(i + 1, j);
    const reference =
      (text[i - 1] === "]" && i !== removedEnd) || defined.has(label) || (text[j + 1] === "[" && !isDigit(text[j + 2]));
    const inAddress = wordHasScheme || text.slice(wordStart, wordStart + 4).toLowerCase() === "www.";
    if (reference || inAddress) {
      i = j;
      continue;
    }
    let from = i;
    while (from > copied && (text[from - 1] === " " || text[from - 1] === "\t")) from--;
    out.push(text.slice(copied, from));
    copied = j + 1;
    removedEnd = j + 1;
    i = j;
  }
  if (copied === 0) return text;
  out.push(text.slice(copied));
  return out.join("");
}

/** An empty line before every list line that follows a paragraph line, so the list renders.
 *  Lines of code blocks are neither list lines nor paragraph lines. */
export function spaceListStarts(text: string): string {
  const lines = text.split("\n");
  const code = codeLines(lines);
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const prev = i > 0 && !code[i - 1] ? lines[i - 1] : null;
    if (!code[i] && prev !== null && prev.trim() !== "" && !LIST_LINE.test(prev) && LIST_LINE.test(line)) out.push("");
    out.push(line);
  }
  return out.join("\n");
}

/** A text segment of an answer, ready for the Markdown renderer; code stays as it was written. */
export function prepareAnswerText(text: string): string {
  return spaceListStarts(mapProse(text, (prose) => boundNesting(removeCitations(viewerLinks(prose)))));
}

/** What the copy button copies: the answer without artifact tokens and source links, runs of
 *  blank lines in prose made one; code is copied as written. */
export function copyText(answer: string): string {
  return mapProse(stripArtifactTokens(answer), (prose) =>
    prose.replace(/\[([^[\]]*)\]\(source:[^()]*\)/g, "$1").replace(/\n{3,}/g, "\n\n"),
  ).trim();
}

/** A Markdown passage as one plain line. */
export function plainSnippet(md: string): string {
  return md
    .replace(/\[([^[\]]*)\]\([^()]*\)/g, "$1")
    .replace(/[#*`>_~]/g, "")
    .replace(/\s+/g, " ")
    .trim();
}
