// A long plain body is drawn in parts: the first part at once, each further one on request, so
// that a body of megabytes never has to be parsed and drawn in one go.
import { useMemo, useState } from "react";
import { useT } from "../i18n/I18nProvider";

/** How much of a plain body is drawn at once; the rest follows in steps of this size on request. */
export const PLAIN_SHOWN_STEP = 40_000;

/** The text up to `limit` characters, cut at the last blank line (else line break) before it. */
function headOf(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const blank = text.lastIndexOf("\n\n", limit);
  if (blank > limit / 2) return text.slice(0, blank + 2);
  const cut = text.lastIndexOf("\n", limit);
  return text.slice(0, cut > limit / 2 ? cut : limit);
}

/** The text cut into the parts drawn one after another, each at most one step long. */
export function textParts(text: string, step = PLAIN_SHOWN_STEP): string[] {
  const parts: string[] = [];
  for (let at = 0; at < text.length;) {
    const part = headOf(text.slice(at, at + step + 1), step);
    parts.push(part);
    at += part.length;
  }
  return parts;
}

export interface TextHead {
  /** The part drawn now. */
  shown: string;
  /** The same cut into the parts drawn one after another: a further part leaves those before it
   *  as they were drawn. */
  parts: string[];
  /** Characters not drawn yet. */
  rest: number;
  more: () => void;
}

/** The part of a text that is drawn, growing by a step at each `more`. */
export function useTextHead(text: string): TextHead {
  const all = useMemo(() => textParts(text), [text]);
  const [count, setCount] = useState(1);
  const parts = useMemo(() => all.slice(0, count), [all, count]);
  const shown = useMemo(() => parts.join(""), [parts]);
  return { shown, parts, rest: text.length - shown.length, more: () => setCount(count + 1) };
}

/** The button that draws the next part, shown while some of the text is not drawn. */
export function MoreTextButton({ head }: { head: TextHead }) {
  const tr = useT();
  if (head.rest <= 0) return null;
  return (
    <button
      type="button"
      onClick={head.more}
      className="mt-2 rounded-full bg-surface-2 px-2.5 py-0.5 text-xs text-muted hover:bg-surface-3"
      data-testid="mail-more"
    >
      {tr("mail.body.more", { count: head.rest })}
    </button>
  );
}
