import { useMemo, useState, type MouseEvent, type ReactNode } from "react";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { openExternal } from "../lib/api";
import { hardBreaks, isExternalLink, plainUrlTransform, sanitizeMailHtml, splitHtmlQuote, splitPlainQuote } from "./";

/**
 * Every click and submission inside a mail body stays in the body: links leave through the system
 * opener (web and mail addresses only), nothing navigates the window.
 */
function guardClick(e: MouseEvent) {
  const a = (e.target as Element | null)?.closest?.("a");
  if (!a) return;
  e.preventDefault();
  const href = a.getAttribute("href");
  if (isExternalLink(href)) void openExternal((href as string).trim());
}

function BodyFrame({ children, muted }: { children: ReactNode; muted?: boolean }) {
  return (
    <div
      className={`mail-body ${muted ? "text-muted" : ""}`}
      onClickCapture={guardClick}
      onAuxClickCapture={guardClick}
      onSubmitCapture={(e) => e.preventDefault()}
      data-testid="mail-body"
    >
      {children}
    </div>
  );
}

function QuoteFold({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="mt-2">
      <button
        type="button"
        onClick={() => setOpen(!open)}
        className="rounded-full bg-surface-2 px-2.5 py-0.5 text-xs text-muted hover:bg-surface-3"
        data-testid="quote-toggle"
      >
        {open ? "Zitat ausblenden" : "Zitierten Verlauf anzeigen"}
      </button>
      {open && <div className="mt-2 border-l-2 border-border pl-3 text-[13px] text-muted" data-testid="mail-quote">{children}</div>}
    </div>
  );
}

// Images fit the pane with their aspect kept; those without a width are kept low. Paint
// containment keeps a body's own fixed or absolute boxes inside its pane.
const HTML_CLS =
  "mail-html relative overflow-hidden [contain:paint] text-sm leading-relaxed break-words [&_a]:text-accent [&_a]:underline [&_img]:h-auto [&_img]:max-w-full [&_img:not([width])]:max-h-40 [&_table]:max-w-full [&_p]:my-1.5";

const EMPTY = <p className="text-sm italic text-muted-2">(kein Text)</p>;

export function HtmlMailBody({ html, muted }: { html: string; muted?: boolean }) {
  const parts = useMemo(() => splitHtmlQuote(sanitizeMailHtml(html)), [html]);
  const blank = (s: string | null) => !s || s.replace(/<[^>]*>/g, "").trim() === "" && !/<img\b/i.test(s);
  if (blank(parts.main) && blank(parts.quote)) return EMPTY;
  return (
    <BodyFrame muted={muted}>
      <div className={HTML_CLS} dangerouslySetInnerHTML={{ __html: parts.main }} />
      {parts.quote && (
        <QuoteFold>
          <div className={HTML_CLS} dangerouslySetInnerHTML={{ __html: parts.quote }} />
        </QuoteFold>
      )}
    </BodyFrame>
  );
}

function Markdown({ text }: { text: string }) {
  return (
    <div className="markdown mail-plain">
      <ReactMarkdown remarkPlugins={[remarkGfm]} urlTransform={plainUrlTransform}>
        {hardBreaks(text)}
      </ReactMarkdown>
    </div>
  );
}

export function PlainMailBody({ text, muted }: { text: string; muted?: boolean }) {
  const parts = useMemo(() => splitPlainQuote(text), [text]);
  if (!parts.main && !parts.quote) return EMPTY;
  return (
    <BodyFrame muted={muted}>
      {parts.main && <Markdown text={parts.main} />}
      {parts.quote && (
        <QuoteFold>
          <Markdown text={parts.quote} />
        </QuoteFold>
      )}
    </BodyFrame>
  );
}
