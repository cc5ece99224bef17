// The prompt that hands a to-do to the assistant (the global search uses it for its results too).

export interface TodoPromptInput {
  subject: string;
  context?: string | null;
  sourceKind?: string | null;
  sourceLabel?: string | null;
  origin?: string | null;
  docId?: number | null;
  permalink?: string | null;
}

const CLOSING =
  "Hilf mir, das konkret anzugehen: nenne die nächsten Schritte und entwirf direkt, was nötig ist (z.B. Mail-Entwurf, Termin oder kurze Notiz). Frag nur nach, wenn etwas Wesentliches fehlt.";

function fullContextInstruction(kind: string, n: number): string {
  switch (kind) {
    case "teams":
    case "teams_channel":
    case "slack":
    case "chat":
      return `lies ZUERST den GANZEN Chat-Verlauf dazu (list_teams_messages bzw. list_slack_messages, oder fetch_attachment(${n}))`;
    case "recording":
      return `lies ZUERST das vollständige Transkript mit fetch_attachment(${n})`;
    case "outlook":
    case "outlook_attachments":
      return `lies ZUERST die GESAMTE Mail mit fetch_attachment(${n})`;
    default:
      return `lies ZUERST das Quell-Dokument vollständig mit fetch_attachment(${n})`;
  }
}

export function buildTodoPrompt(p: TodoPromptInput): string {
  const lines = [`Aufgabe: ${p.subject}`];
  const ctx = (p.context ?? "").trim();
  if (ctx) lines.push(`Kontext: ${p.context}`);
  const src: string[] = [];
  if (p.sourceKind && p.sourceKind !== "manual" && p.sourceLabel) src.push(`Quelle: ${p.sourceLabel}`);
  if (p.origin) src.push(`von ${p.origin}`);
  if (src.length) lines.push(src.join(" · "));
  if (typeof p.docId === "number") {
    lines.push(
      `Vollständiger Kontext: ${fullContextInstruction(String(p.sourceKind ?? "").toLowerCase(), p.docId)}, bevor du handelst.`,
    );
  } else if (p.permalink) {
    lines.push(`Quelle (Volltext): ${p.permalink}`);
  }
  lines.push("", CLOSING);
  return lines.join("\n");
}
