// Inline tokens that place artifacts into an answer: [image:7], [show:12], [html:15].

export type AnswerSegment = { text: string } | { kind: "image" | "show" | "html"; docId: number };

const TOKEN = /\[(image|show|html):(\d+)\]/g;

export function splitArtifactTokens(answer: string): AnswerSegment[] {
  const out: AnswerSegment[] = [];
  let last = 0;
  for (const m of answer.matchAll(TOKEN)) {
    if (m.index > last) out.push({ text: answer.slice(last, m.index) });
    out.push({ kind: m[1] as "image" | "show" | "html", docId: Number(m[2]) });
    last = m.index + m[0].length;
  }
  if (last < answer.length || out.length === 0) out.push({ text: answer.slice(last) });
  return out;
}

/** The document of the last token of a kind, or null. */
export function lastTokenDoc(answer: string, kind: "html" | "show"): number | null {
  let found: number | null = null;
  for (const m of answer.matchAll(new RegExp(`\\[${kind}:(\\d+)\\]`, "g"))) found = Number(m[1]);
  return found;
}

export function stripArtifactTokens(answer: string): string {
  return answer.replace(TOKEN, "");
}
