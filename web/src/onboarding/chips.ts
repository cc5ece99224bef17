/** The chips selected in an answer: its comma-separated parts, trimmed. */
export function selectedChips(answer: string): string[] {
  return answer
    .split(",")
    .map((s) => s.trim())
    .filter(Boolean);
}

/** Toggles a chip's text in the answer and writes the list back joined by ", ". */
export function toggleChip(answer: string, chip: string): string {
  const parts = selectedChips(answer);
  const i = parts.indexOf(chip);
  if (i >= 0) parts.splice(i, 1);
  else parts.push(chip);
  return parts.join(", ");
}

/** The facts sent after the questions: every non-blank answer except e-mail and apps. */
export function factsFromAnswers(answers: Record<string, string>): Record<string, string> {
  const facts: Record<string, string> = {};
  for (const [id, text] of Object.entries(answers)) {
    if (id === "email" || id === "apps") continue;
    if (typeof text === "string" && text.trim() !== "") facts[id] = text.trim();
  }
  return facts;
}

/** A synchronisation of the server's status answer; the row that shows it reads each field with care. */
export type SyncEntry = Record<string, unknown>;

/** The running synchronisations of a status answer. */
export function activeSyncs(active: unknown): SyncEntry[] {
  if (!Array.isArray(active)) return [];
  return active.filter(
    (a: unknown): a is SyncEntry =>
      typeof a === "object" &&
      a !== null &&
      !("finished" in a && a.finished) &&
      !("phase" in a && (a.phase === "done" || a.phase === "failed")),
  );
}
