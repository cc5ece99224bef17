// A recording's text: the summary before the "Transcript" heading, the speaker-tagged pieces
// after it, and the piece a highlight refers to.

export interface TranscriptPiece {
  label?: string;
  text: string;
}

/** Splits at the first run of "#", optional white space and "Transcript" (any case). */
export function splitSummary(content: string): { summary: string; transcript: string | null } {
  const re = /transcript/gi;
  for (let m = re.exec(content); m; m = re.exec(content)) {
    let i = m.index;
    while (i > 0 && /\s/.test(content[i - 1])) i--;
    if (i === 0 || content[i - 1] !== "#") continue;
    while (i > 0 && content[i - 1] === "#") i--;
    return { summary: content.slice(0, i), transcript: content.slice(m.index + m[0].length) };
  }
  return { summary: content, transcript: null };
}

// "Speaker " with capitals or digits, or a capitalised word of 2 to 30 characters, then ": ".
const LABEL = /(?<![A-Za-z0-9_ÄÖÜäöüß'.-])(Speaker [A-Z0-9]+|[A-ZÄÖÜ][A-Za-z0-9_ÄÖÜäöüß'.-]{1,29}): /g;

/** The transcript (without its heading) cut before every speaker label. */
export function splitTurns(transcript: string): TranscriptPiece[] {
  const pieces: TranscriptPiece[] = [];
  let last = 0;
  let label: string | undefined;
  const push = (end: number) => {
    const text = transcript.slice(last, end).trim();
    if (label !== undefined || text !== "") pieces.push(label !== undefined ? { label, text } : { text });
  };
  LABEL.lastIndex = 0;
  for (let m = LABEL.exec(transcript); m; m = LABEL.exec(transcript)) {
    push(m.index);
    label = m[1];
    last = m.index + m[0].length;
  }
  push(transcript.length);
  return pieces;
}

const QUOTES = /[„“”‘’'»«]/g;
const EDGE_QUOTES = "„“”‘’'»« ";

function stripEdges(s: string): string {
  let a = 0;
  let b = s.length;
  while (a < b && EDGE_QUOTES.includes(s[a])) a++;
  while (b > a && EDGE_QUOTES.includes(s[b - 1])) b--;
  return s.slice(a, b);
}

function normalise(s: string): string {
  return s
    .toLowerCase()
    .replace(QUOTES, '"')
    .replace(/[.,;:!?…]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

/** The index of the piece a highlight refers to, or -1. */
export function findHighlightedTurn(pieces: TranscriptPiece[], highlight: string | null | undefined): number {
  const h = stripEdges(highlight ?? "");
  if (h.length < 4) return -1;
  const lower = h.toLowerCase();
  const literal = pieces.findIndex((p) => `${p.label ?? ""} ${p.text}`.toLowerCase().includes(lower));
  if (literal >= 0) return literal;
  const wanted = [
    ...new Set(
      normalise(h)
        .split(" ")
        .filter((w) => w.length > 2),
    ),
  ];
  if (wanted.length === 0) return -1;
  let best = -1;
  let bestShare = 0;
  pieces.forEach((p, i) => {
    const words = new Set(normalise(`${p.label ?? ""} ${p.text}`).split(" "));
    const share = wanted.filter((w) => words.has(w)).length / wanted.length;
    if (share > bestShare) {
      bestShare = share;
      best = i;
    }
  });
  return bestShare >= 0.5 ? best : -1;
}

/** The signed-in user's short name: before "@", up to the first ".", "_" or "-"; null under 3 characters. */
export function userShortName(email: string | null | undefined): string | null {
  if (!email) return null;
  const local = email.split("@")[0] ?? "";
  const short = local.split(/[._-]/)[0].toLowerCase();
  return short.length >= 3 ? short : null;
}
