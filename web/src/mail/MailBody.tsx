import { memo, useMemo, useState, type ComponentProps, type MouseEvent, type ReactNode } from "react";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { openExternal } from "../lib/api";
import { useContentPolicy } from "../lib/untrusted/contentPolicy";
import { RemoteContentBar } from "../lib/untrusted/RemoteContentBar";
import { RemoteFrame, remoteElementHtml } from "../lib/untrusted/RemoteFrame";
import { useRemoteContent } from "../lib/untrusted/remote";
import {
  hardBreaks,
  isExternalLink,
  isRemoteImage,
  plainUrlTransform,
  sanitizeMail,
  splitHtmlQuote,
  splitPlainQuote,
} from "./";
import { boundNesting } from "../lib/markdownBounds";
import { MoreTextButton, useTextHead } from "./MoreText";

/** Every element that follows a link when clicked: HTML anchors and image-map areas, SVG anchors. */
const LINK_ELEMENTS = "a, area";
const XLINK = "http://www.w3.org/1999/xlink";

/**
 * Every click and submission inside a mail body stays in the body: links leave through the system
 * opener (web and mail addresses only), nothing navigates the window.
 */
function guardClick(e: MouseEvent) {
  const a = (e.target as Element | null)?.closest?.(LINK_ELEMENTS);
  if (!a) return;
  e.preventDefault();
  openLink(a.getAttribute("href") ?? a.getAttributeNS(XLINK, "href"));
}

/** A link clicked inside a body that the user let load remote content (drawn in its own frame). */
function openLink(href: string | null) {
  if (isExternalLink(href)) void openExternal((href as string).trim());
}

function BodyFrame({ children, muted }: { children: ReactNode; muted?: boolean }) {
  useContentPolicy();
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
      {open && (
        <div className="mt-2 border-l-2 border-border pl-3 text-[13px] text-muted" data-testid="mail-quote">
          {children}
        </div>
      )}
    </div>
  );
}

// Images fit the pane with their aspect kept; those without a width are kept low.
const HTML_CLS =
  "mail-html text-sm leading-relaxed break-words [&_a]:text-accent [&_a]:underline [&_img]:h-auto [&_img]:max-w-full [&_img:not([width])]:max-h-40 [&_table]:max-w-full [&_p]:my-1.5";

const EMPTY = <p className="text-sm italic text-muted-2">(kein Text)</p>;

interface BodyProps {
  muted?: boolean;
  /** The mail the body belongs to: loading its remote content is remembered under this key. */
  remoteKey?: string | null;
}

/**
 * One part of an HTML body, always in a frame of its own: neither a style the sanitiser misread
 * nor a fixed box of the sender reaches the application. Its remote content loads only once the
 * user asked for it.
 */
function HtmlPart({ html, remote }: { html: string; remote: boolean }) {
  return (
    <RemoteFrame
      html={html}
      allowRemote={remote}
      bodyClass={HTML_CLS}
      onLink={openLink}
      testId={remote ? "mail-remote-frame" : "mail-html-frame"}
    />
  );
}

export function HtmlMailBody({ html, muted, remoteKey }: BodyProps & { html: string }) {
  const remote = useRemoteContent(remoteKey);
  const clean = useMemo(() => sanitizeMail(html, remote.allowed), [html, remote.allowed]);
  const parts = useMemo(() => splitHtmlQuote(clean.html), [clean]);
  const blank = (s: string | null) => !s || (s.replace(/<[^<>]*>/g, "").trim() === "" && !/<img\b/i.test(s));
  if (blank(parts.main) && blank(parts.quote) && clean.blockedRemote === 0) return EMPTY;
  return (
    <>
      {clean.blockedRemote > 0 && !remote.allowed && (
        <RemoteContentBar text="mail.remote.blocked" testId="mail-remote-bar" onLoad={remote.allow} />
      )}
      <BodyFrame muted={muted}>
        <HtmlPart html={parts.main} remote={remote.allowed} />
        {parts.quote && (
          <QuoteFold>
            <HtmlPart html={parts.quote} remote={remote.allowed} />
          </QuoteFold>
        )}
      </BodyFrame>
    </>
  );
}

/** A web address right after the "(" at `at`: white space, an optional "<", then http: or https:. */
const WEB_ADDRESS_AHEAD = /\s*<?https?:/iy;

/** Whether an inline Markdown image on one line has a web address: one scan with a stack of the
 *  open brackets, so brackets nested in the alternative text count and nothing is read twice. */
function hasRemoteInlineImage(text: string): boolean {
  const open: boolean[] = [];
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\n") open.length = 0;
    else if (c === "[") open.push(i > 0 && text[i - 1] === "!");
    else if (c === "]" && open.length > 0 && open.pop() && text[i + 1] === "(") {
      WEB_ADDRESS_AHEAD.lastIndex = i + 2;
      if (WEB_ADDRESS_AHEAD.test(text)) return true;
    }
  }
  return false;
}

/** A reference definition whose address is a web address (tried at line starts only). */
const REMOTE_DEFINITION = /^ {0,3}\[[^[\]\n]+\]:[ \t]*<?https?:/im;

/** Whether a plain body names a remote image (a reference definition counts when the text has images). */
export function plainHasRemoteImage(text: string): boolean {
  return hasRemoteInlineImage(text) || (text.includes("![") && REMOTE_DEFINITION.test(text));
}

function Markdown({ text, allowRemote }: { text: string; allowRemote: boolean }) {
  const head = useTextHead(text);
  const components = useMemo(
    () => ({
      // The tooltip names the link's target, whatever its text says.
      a: ({ node: _node, ...props }: ComponentProps<"a"> & { node?: unknown }) => (
        <a {...props} title={props.href || undefined} />
      ),
      img: ({ node: _node, ...props }: ComponentProps<"img"> & { node?: unknown }) =>
        !isRemoteImage(props.src as string | undefined) ? (
          <img {...props} />
        ) : allowRemote ? (
          <RemoteFrame
            html={remoteElementHtml("img", { src: props.src as string, alt: props.alt })}
            className="max-w-full"
            onLink={openLink}
            testId="mail-remote-frame"
          />
        ) : null,
    }),
    [allowRemote],
  );
  return (
    <div className="markdown mail-plain">
      {head.parts.map((part, i) => (
        <MarkdownPart key={i} text={part} components={components} />
      ))}
      <MoreTextButton head={head} />
    </div>
  );
}

/** One part of a plain body; drawn once, and not again when a further part follows. */
const MarkdownPart = memo(function MarkdownPart({
  text,
  components,
}: {
  text: string;
  components: ComponentProps<typeof ReactMarkdown>["components"];
}) {
  return (
    <ReactMarkdown remarkPlugins={[remarkGfm]} urlTransform={plainUrlTransform} components={components}>
      {hardBreaks(boundNesting(text))}
    </ReactMarkdown>
  );
});

export function PlainMailBody({ text, muted, remoteKey }: BodyProps & { text: string }) {
  const remote = useRemoteContent(remoteKey);
  const parts = useMemo(() => splitPlainQuote(text), [text]);
  const hasRemote = useMemo(() => plainHasRemoteImage(text), [text]);
  if (!parts.main && !parts.quote) return EMPTY;
  return (
    <>
      {hasRemote && !remote.allowed && (
        <RemoteContentBar text="mail.remote.blocked" testId="mail-remote-bar" onLoad={remote.allow} />
      )}
      <BodyFrame muted={muted}>
        {parts.main && <Markdown text={parts.main} allowRemote={remote.allowed} />}
        {parts.quote && (
          <QuoteFold>
            <Markdown text={parts.quote} allowRemote={remote.allowed} />
          </QuoteFold>
        )}
      </BodyFrame>
    </>
  );
}
