// Inline tokens that place artifacts into an answer: [image:7], [show:12], [html:15]. A token
// inside code (a fenced or indented block, an inline span) is text of the code and places nothing.
import { splitCode } from "./codeSpans";

export type AnswerSegment = { text: string } | { kind: "image" | "show" | "html"; docId: number };

type TokenKind = "image" | "show" | "html";

const TOKEN = /\[(image|show|html):(\d+)\]/g;

/** The answer's artifact tokens outside code, with where each stands. */
function tokensOf(answer: string): { at: number; end: number; kind: TokenKind; docId: number }[] {
  const found: { at: number; end: number; kind: TokenKind; docId: number }[] = [];
  let offset = 0;
  for (const seg of splitCode(answer)) {
    if (!seg.code) {
      for (const m of seg.text.matchAll(TOKEN)) {
        found.push({
          at: offset + m.index,
          end: offset + m.index + m[0].length,
          kind: m[1] as TokenKind,
          docId: Number(m[2]),
        });
      }
    }
    offset += seg.text.length;
  }
  return found;
}

export function splitArtifactTokens(answer: string): AnswerSegment[] {
  const out: AnswerSegment[] = [];
  let last = 0;
  for (const t of tokensOf(answer)) {
    if (t.at > last) out.push({ text: answer.slice(last, t.at) });
    out.push({ kind: t.kind, docId: t.docId });
    last = t.end;
  }
  if (last < answer.length || out.length === 0) out.push({ text: answer.slice(last) });
  return out;
}

/** The document of the last token of a kind outside code, or null. */
export function lastTokenDoc(answer: string, kind: "html" | "show"): number | null {
  let found: number | null = null;
  for (const t of tokensOf(answer)) if (t.kind === kind) found = t.docId;
  return found;
}

/** The answer without its artifact tokens; tokens inside code stay. */
export function stripArtifactTokens(answer: string): string {
  return splitArtifactTokens(answer)
    .map((s) => ("text" in s ? s.text : ""))
    .join("");
}
