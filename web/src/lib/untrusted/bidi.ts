// Names from outside (files, senders) with their direction controls taken out: a right-to-left
// override would show "Rechnung_\u202Efdp.exe" as "Rechnung_exe.pdf". The names are drawn
// isolated (<bdi>), so a right-to-left name keeps its own direction and leaves the text around it.

/** Arabic letter mark, left-to-right and right-to-left marks, embeddings, overrides and isolates. */
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** The text without direction controls. */
export function withoutBidiControls(text: string): string;
export function withoutBidiControls(text: string | null | undefined): string | null | undefined;
export function withoutBidiControls(text: string | null | undefined): string | null | undefined {
  return typeof text === "string" ? text.replace(BIDI_CONTROLS, "") : text;
}
