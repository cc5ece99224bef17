// An answer cut into blocks that Markdown reads the same alone as together, so that a streaming
// answer parses only its last block again as text arrives; the blocks before stay as they were.
import { codeLines, mapProse } from "./codeSpans";
import { VOID_ELEMENTS } from "./sanitize";

const LIST_LINE = /^[ \t]*(?:[-*+]|\d+[.)])\s/;
/** A definition (link reference or footnote) counts for the whole text: such a text stays whole. */
const DEFINITION = /^ {0,3}\[[^[\]\n]+\]:/m;
/** Tags of raw HTML in prose; the class never admits "<", so a failed attempt ends at the next. */
const TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9-]*)[^<>]*?(\/?)>|<!--|-->/g;

/** Per line: whether the raw HTML before it is closed (no element or comment left open). */
function htmlClosedBefore(lines: string[], code: boolean[]): boolean[] {
  const closed = new Array<boolean>(lines.length).fill(true);
  let depth = 0;
  let comment = false;
  for (let i = 0; i < lines.length; i++) {
    closed[i] = depth === 0 && !comment;
    if (code[i] || (!lines[i].includes("<") && !comment)) continue;
    mapProse(lines[i], (prose) => {
      for (const m of prose.matchAll(TAG)) {
        if (m[0] === "<!--") comment = true;
        else if (m[0] === "-->") comment = false;
        else if (!comment && !m[3] && !VOID_ELEMENTS.has(m[2].toLowerCase()))
          depth = Math.max(0, depth + (m[1] ? -1 : 1));
      }
      return prose;
    });
  }
  return closed;
}

/** The text cut before lines that start a new top-level block after a blank line (not indented,
 *  no list item, outside code and raw HTML); joined again the blocks give the text back. */
export function answerBlocks(text: string): string[] {
  if (!text.includes("\n\n") || DEFINITION.test(text)) return [text];
  const lines = text.split("\n");
  const code = codeLines(lines);
  const closed = htmlClosedBefore(lines, code);
  const blocks: string[] = [];
  let start = 0;
  // The last line may still grow (while the answer streams), so no cut stands before it.
  for (let i = 1; i < lines.length - 1; i++) {
    const line = lines[i];
    const opens = line !== "" && line[0] !== " " && line[0] !== "\t" && !LIST_LINE.test(line);
    if (opens && lines[i - 1].trim() === "" && !code[i - 1] && closed[i]) {
      blocks.push(lines.slice(start, i).join("\n") + "\n");
      start = i;
    }
  }
  blocks.push(lines.slice(start).join("\n"));
  return blocks;
}
