// Spreadsheet grid helpers: column letters and cell colours.

/** 1 → A, 26 → Z, 27 → AA, 53 → BA (bijective base 26). */
export function columnName(n: number): string {
  let s = "";
  let x = Math.floor(n);
  while (x > 0) {
    const r = (x - 1) % 26;
    s = String.fromCharCode(65 + r) + s;
    x = Math.floor((x - 1) / 26);
  }
  return s;
}

const HEX6 = /^#?([0-9a-fA-F]{6})$/;
/** What a colour written in CSS consists of (names, rgb(), hsl(), #abc); bounded in length. */
const COLOUR_TEXT = /^[#a-zA-Z0-9(),.%\s/-]{1,64}$/;

/**
 * Background and text colour for a fill; six-digit fills also pick a readable text colour. A fill
 * comes from the document, so it only ever sets the background colour: no image, no url().
 */
export function cellStyle(fill: string | null | undefined): { backgroundColor?: string; color?: string } {
  if (!fill) return {};
  const text = fill.trim();
  const m = HEX6.exec(text);
  if (!m) return COLOUR_TEXT.test(text) ? { backgroundColor: text } : {};
  const v = parseInt(m[1], 16);
  const r = (v >> 16) & 255;
  const g = (v >> 8) & 255;
  const b = v & 255;
  const luma = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
  return { backgroundColor: `#${m[1]}`, color: luma < 0.55 ? "#ffffff" : "#0f172a" };
}
