// Reading the style attribute of a mail element: its declarations, and what each would fetch.
// Written as plain scans (no regex over the whole text), so a hostile style costs linear time.

/** The declarations of a style attribute, split at semicolons outside strings and brackets. */
export function cssDeclarations(style: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let quote: string | null = null;
  let start = 0;
  for (let i = 0; i < style.length; i++) {
    const c = style[i];
    if (c === "\\") {
      i += 1;
    } else if (quote) {
      if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === "(") {
      depth += 1;
    } else if (c === ")") {
      depth = Math.max(0, depth - 1);
    } else if (c === ";" && depth === 0) {
      out.push(style.slice(start, i));
      start = i + 1;
    }
  }
  out.push(style.slice(start));
  return out.map((d) => d.trim()).filter(Boolean);
}

const HEX = /^[0-9a-f]$/i;

/** The text as CSS reads it: comments gone, escapes resolved ("\75 rl(" is "url("). */
export function decodeCss(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "/" && text[i + 1] === "*") {
      const end = text.indexOf("*/", i + 2);
      i = end < 0 ? text.length : end + 1;
      continue;
    }
    if (c !== "\\") {
      out += c;
      continue;
    }
    let hex = "";
    let j = i + 1;
    while (hex.length < 6 && j < text.length && HEX.test(text[j])) hex += text[j++];
    if (hex) {
      if (j < text.length && /\s/.test(text[j])) j += 1;
      const cp = parseInt(hex, 16);
      out += cp === 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) ? "\ufffd" : String.fromCodePoint(cp);
      i = j - 1;
    } else if (i + 1 < text.length) {
      if (text[i + 1] !== "\n") out += text[i + 1];
      i += 1;
    }
  }
  return out;
}

/** Functions other than url() through which a value fetches an image. */
const OTHER_FETCHING = /(?:image-set|cross-fade|image|element|src)\(/i;
/** Stands for a fetch whose address is not read here: never allowed. */
export const UNREAD_TARGET = "//";

/**
 * The addresses a declaration would fetch, or null when it fetches nothing. A fetching function
 * other than url() yields UNREAD_TARGET.
 */
export function cssResourceTargets(declaration: string): string[] | null {
  const text = decodeCss(declaration);
  const targets: string[] = [];
  const lower = text.replace(/[A-Z]/g, (c) => c.toLowerCase());
  let at = lower.indexOf("url(");
  while (at >= 0) {
    let i = at + 4;
    while (i < text.length && /\s/.test(text[i])) i++;
    const q = text[i];
    let end: number;
    let target: string;
    if (q === '"' || q === "'") {
      end = text.indexOf(q, i + 1);
      if (end < 0) end = text.length;
      target = text.slice(i + 1, end);
    } else {
      end = text.indexOf(")", i);
      if (end < 0) end = text.length;
      target = text.slice(i, end);
    }
    targets.push(target.trim());
    at = lower.indexOf("url(", end);
  }
  if (OTHER_FETCHING.test(lower)) targets.push(UNREAD_TARGET);
  return targets.length ? targets : null;
}
