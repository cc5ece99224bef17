// The answer's own conventions, turned into plain Markdown before it is rendered.
import { stripArtifactTokens } from "./artifactTokens";
import { fencedLines, mapProse } from "./codeSpans";

const VIEWER_TOKEN = /\[\[VIEWER:(\d+)(?:\|((?:(?!\]\])[^\n])*))?\]\]/g;
const BARE_CITATION = /\s*\[\d{1,3}\](?!\()/g;
const LIST_LINE = /^[ \t]*(?:[-*+]|\d+[.)])\s/;

/** Viewer tokens become links to "viewer:<id>" with their label. */
export function viewerLinks(text: string): string {
  return text.replace(VIEWER_TOKEN, (_m, id: string, label: string | undefined) => {
    const clean = (label ?? "").replace(/[[\]]/g, "").trim() || "Volltext öffnen";
    return `[${clean}](viewer:${id})`;
  });
}

/** An empty line before every list line that follows a paragraph line, so the list renders.
 *  Lines of fenced code blocks are neither list lines nor paragraph lines. */
export function spaceListStarts(text: string): string {
  const lines = text.split("\n");
  const code = fencedLines(lines);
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
  return spaceListStarts(mapProse(text, (prose) => viewerLinks(prose).replace(BARE_CITATION, "")));
}

/** What the copy button copies: the answer without artifact tokens and source links. */
export function copyText(answer: string): string {
  return stripArtifactTokens(answer)
    .replace(/\[([^\]]*)\]\(source:[^)]*\)/g, "$1")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

/** A Markdown passage as one plain line. */
export function plainSnippet(md: string): string {
  return md
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/[#*`>_~]/g, "")
    .replace(/\s+/g, " ")
    .trim();
}
