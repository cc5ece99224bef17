// Reading a style attribute from outside: its declarations, and what each would fetch. The text is
// read the way CSS reads it: strings and url tokens first (a "/*" inside them is text, not a
// comment), then comments, then escapes ("\75 rl(" is "url("). Written as one plain scan (no regex
// over the whole text), so a hostile style costs linear time.

const HEX = /^[0-9a-f]$/i;
const SPACE = /^[ \t\n\r\f]$/;
const NAME = /^[a-zA-Z0-9_\-\u0080-\uffff]$/;

/** Stands for a fetch whose address is not read here: never allowed. */
export const UNREAD_TARGET = "unread:";

/** Functions other than url() through which a value fetches (names without vendor prefix). */
const OTHER_FETCHING = new Set(["image-set", "cross-fade", "image", "element", "src"]);

/** One declaration as CSS reads it. */
interface Declaration {
  /** The text with each comment made a space (what the engine would read). */
  text: string;
  /** The addresses it fetches; UNREAD_TARGET for a fetch not read here. */
  targets: string[];
}

/** An escape at text[i] ("\"): the character it stands for and the index after it. */
function readEscape(text: string, i: number): [string, number] {
  let hex = "";
  let j = i + 1;
  while (hex.length < 6 && j < text.length && HEX.test(text[j])) hex += text[j++];
  if (hex) {
    if (j < text.length && SPACE.test(text[j])) j += 1;
    const cp = parseInt(hex, 16);
    return [cp === 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) ? "\ufffd" : String.fromCodePoint(cp), j];
  }
  if (j >= text.length) return ["\ufffd", j];
  if (text[j] === "\n") return ["", j + 1];
  return [text[j], j + 1];
}

/**
 * Reads decoded characters from text[j] until `stop` answers for one: "close" (consumed, the read
 * succeeded), "cut" (not consumed, the read failed) or "bad" (read on, but the read fails).
 * Answers the value, the index after it and whether it succeeded.
 */
function readUntil(
  text: string,
  j: number,
  stop: (c: string) => "close" | "cut" | "bad" | null,
): [string, number, boolean] {
  let value = "";
  let ok = true;
  while (j < text.length) {
    const c = text[j];
    const s = stop(c);
    if (s === "close") return [value, j + 1, ok];
    if (s === "cut") return [value, j, false];
    if (s === "bad") ok = false;
    if (c === "\\") {
      const [ch, next] = readEscape(text, j);
      value += ch;
      j = next;
    } else {
      value += c;
      j += 1;
    }
  }
  return [value, j, false];
}

/** A string token opened by text[i]; its decoded value, the index after it, and whether it closed. */
function readString(text: string, i: number): [string, number, boolean] {
  const q = text[i];
  return readUntil(text, i + 1, (c) => (c === q ? "close" : c === "\n" ? "cut" : null));
}

/**
 * An unquoted url token whose body starts at text[i]: the decoded address, the index after ")",
 * and whether it was well formed (CSS drops a bad url, we drop its declaration).
 */
function readUnquotedUrl(text: string, i: number): [string, number, boolean] {
  let j = i;
  while (j < text.length && SPACE.test(text[j])) j++;
  const [value, next, ok] = readUntil(text, j, (c) =>
    c === ")" ? "close" : c === '"' || c === "'" || c === "(" ? "bad" : null,
  );
  return [value.trim(), next, ok && !/[ \t\n\r\f]/.test(value.trim())];
}

/**
 * The text as CSS sees it before any token: CR LF, CR and FF are one line feed, NUL is U+FFFD.
 * Read otherwise, "\75\r\nrl(" would be "u" and "rl(" here but "url(" to the engine.
 */
function preprocess(style: string): string {
  return style.replace(/\r\n?|\f/g, "\n").replace(/\0/g, "\ufffd");
}

/** Reads a whole style attribute into its declarations. */
function readDeclarations(raw: string): Declaration[] {
  const style = preprocess(raw);
  const out: Declaration[] = [];
  let text = "";
  let targets: string[] = [];
  let depth = 0;
  // The name that is being read (decoded), for telling a function from other text.
  let name = "";
  const end = () => {
    if (text.trim()) out.push({ text: text.trim(), targets });
    text = "";
    targets = [];
    depth = 0;
    name = "";
  };
  let i = 0;
  while (i < style.length) {
    const c = style[i];
    if (c === "/" && style[i + 1] === "*") {
      const close = style.indexOf("*/", i + 2);
      i = close < 0 ? style.length : close + 2;
      // A comment separates tokens ("u/**/rl(" is no url()); a space keeps them apart.
      text += " ";
      name = "";
      continue;
    }
    if (c === '"' || c === "'") {
      // A string outside url() fetches only inside image-set() and its kin, which are never read.
      const [, next, closed] = readString(style, i);
      text += style.slice(i, next);
      if (!closed) targets.push(UNREAD_TARGET);
      i = next;
      name = "";
      continue;
    }
    if (c === "\\") {
      const [ch, next] = readEscape(style, i);
      text += style.slice(i, next);
      name += ch;
      i = next;
      continue;
    }
    if (c === "(") {
      const fn = name.toLowerCase().replace(/^-[a-z]+-/, "");
      text += c;
      i += 1;
      name = "";
      if (fn === "url") {
        let j = i;
        while (j < style.length && SPACE.test(style[j])) j++;
        if (style[j] === '"' || style[j] === "'") {
          const [value, next, closed] = readString(style, j);
          targets.push(closed ? value.trim() : UNREAD_TARGET);
          text += style.slice(i, next);
          i = next;
          depth += 1;
        } else {
          const [value, next, ok] = readUnquotedUrl(style, i);
          targets.push(ok ? value : UNREAD_TARGET);
          text += style.slice(i, next);
          i = next;
        }
        continue;
      }
      if (OTHER_FETCHING.has(fn)) targets.push(UNREAD_TARGET);
      depth += 1;
      continue;
    }
    if (c === ")") depth = Math.max(0, depth - 1);
    if (c === ";" && depth === 0) {
      end();
      i += 1;
      continue;
    }
    if (NAME.test(c)) name += c;
    else name = "";
    text += c;
    i += 1;
  }
  end();
  return out;
}

/** The declarations of a style attribute, split where CSS splits them, comments made spaces. */
export function cssDeclarations(style: string): string[] {
  return readDeclarations(style).map((d) => d.text);
}

/**
 * The addresses a declaration would fetch, or null when it fetches nothing. A fetching function
 * other than url(), or a part that cannot be read, yields UNREAD_TARGET.
 */
export function cssResourceTargets(declaration: string): string[] | null {
  const targets = readDeclarations(declaration).flatMap((d) => d.targets);
  return targets.length ? targets : null;
}

/** The style attribute keeping only the declarations that `keep` accepts. */
export function filterStyle(style: string, keep: (property: string, targets: string[] | null) => boolean): string {
  return readDeclarations(style)
    .filter((d) => {
      const colon = d.text.indexOf(":");
      const property = colon < 0 ? "" : d.text.slice(0, colon).trim().toLowerCase();
      return keep(property, d.targets.length ? d.targets : null);
    })
    .map((d) => d.text)
    .join("; ");
}
