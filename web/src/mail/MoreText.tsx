// A long plain body is drawn in parts: the first part at once, each further one on request, so
// that a body of megabytes never has to be parsed and drawn in one go.
import { useMemo, useState } from "react";
import { useT } from "../i18n/I18nProvider";

/** How much of a plain body is drawn at once; the rest follows in steps of this size on request. */
export const PLAIN_SHOWN_STEP = 40_000;

/** The text up to `limit` characters, cut at the last line break before it when there is one. */
function headOf(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const cut = text.lastIndexOf("\n", limit);
  return text.slice(0, cut > limit / 2 ? cut : limit);
}

export interface TextHead {
  /** The part drawn now. */
  shown: string;
  /** Characters not drawn yet. */
  rest: number;
  more: () => void;
}

/** The part of a text that is drawn, growing by a step at each `more`. */
export function useTextHead(text: string): TextHead {
  const [limit, setLimit] = useState(PLAIN_SHOWN_STEP);
  const shown = useMemo(() => headOf(text, limit), [text, limit]);
  return { shown, rest: text.length - shown.length, more: () => setLimit(shown.length + PLAIN_SHOWN_STEP) };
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
