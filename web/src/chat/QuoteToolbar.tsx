import { useT } from "../i18n/I18nProvider";

export interface QuotePosition {
  x: number;
  y: number;
  text: string;
}

/** The composer text after quoting a selection into it. */
export function quoteIntoComposer(selection: string, composer: string): string {
  const flat = selection.replace(/\s+/g, " ").trim();
  const quote = flat.length > 200 ? flat.slice(0, 200) + "…" : flat;
  return "> " + quote + (composer ? "\n\n" + composer : "");
}

/** Where the toolbar stands for a selection, or null when the selection does not offer it. */
export function quotePosition(sel: Selection | null): QuotePosition | null {
  if (!sel || sel.rangeCount === 0) return null;
  const text = sel.toString().trim();
  if (text.length < 3) return null;
  const range = sel.getRangeAt(0);
  const start = range.startContainer;
  const el = start.nodeType === 1 ? (start as Element) : start.parentElement;
  const host = el?.closest("[data-query-log-id]");
  if (!host || !/^-?\d+$/.test(host.getAttribute("data-query-log-id") ?? "")) return null;
  const rect = range.getBoundingClientRect();
  return { x: rect.left + rect.width / 2, y: Math.max(48, rect.top - 44), text };
}

export function QuoteToolbar({ position, onQuote }: { position: QuotePosition; onQuote: () => void }) {
  const tr = useT();
  return (
    <div
      className="fixed z-50 -translate-x-1/2 -translate-y-full"
      style={{ left: position.x, top: position.y }}
      data-quote-toolbar=""
      data-testid="quote-toolbar"
    >
      <button
        type="button"
        title={tr("chat.span.askAbout")}
        onMouseDown={(e) => e.preventDefault()}
        onClick={onQuote}
        className="inline-flex items-center gap-1.5 rounded-full bg-foreground px-3 py-1.5 text-[13px] text-background shadow-lg"
      >
        <span>❝</span>
        {tr("chat.span.ask")}
      </button>
    </div>
  );
}
