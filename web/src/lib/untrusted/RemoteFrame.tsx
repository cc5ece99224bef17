// Outside markup drawn apart from the application: a frame of its own, whose page (an empty page
// of the application, served under a policy of its own that allows images, media and fonts from
// the web and no script at all) receives the sanitised markup. Until the user loads remote
// content the frame's policy is narrowed further to the application's own files, data: and
// blob:, so whatever a sanitiser missed fetches nothing. A box of the markup, fixed or not, stays
// inside the frame, and the frame takes its content's height. Nothing in the frame navigates:
// every click on a link is handed to `onLink`.
import { useEffect, useRef, useState } from "react";

export const REMOTE_FRAME_SRC = "/remote-frame.html";

/** The frame's policy while its remote content is not loaded: nothing from outside. */
export const NO_REMOTE_POLICY =
  "img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:; connect-src 'none'";

/** The tallest a frame grows (a body sized by the frame's own height would grow without end). */
const MAX_HEIGHT = 40000;

interface RemoteFrameProps {
  /** Sanitised markup. */
  html: string;
  /** Whether the user loaded the markup's remote content (else the frame fetches nothing outside). */
  allowRemote?: boolean;
  /** Classes of the frame's body (the styles of the view it stands in). */
  bodyClass?: string;
  /** Classes of the frame element. */
  className?: string;
  onLink?: (href: string | null) => void;
  /** A click anywhere in the frame (after links were handled). */
  onClick?: () => void;
  /** An image or medium in the frame failed to load. */
  onError?: () => void;
  testId?: string;
}

/** The application's styles and its light or dark mode, carried into the frame's document. */
function carryStyles(doc: Document) {
  doc.documentElement.className = document.documentElement.className;
  for (const el of Array.from(document.querySelectorAll('link[rel="stylesheet"], style'))) {
    if (el instanceof HTMLLinkElement) {
      const link = doc.createElement("link");
      link.rel = "stylesheet";
      link.href = el.href;
      doc.head.appendChild(link);
    } else {
      const style = doc.createElement("style");
      style.textContent = el.textContent;
      doc.head.appendChild(style);
    }
  }
}

export function RemoteFrame({
  html,
  allowRemote = true,
  bodyClass = "",
  className = "",
  onLink,
  onClick,
  onError,
  testId = "remote-frame",
}: RemoteFrameProps) {
  const ref = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(0);
  const handlers = useRef({ onLink, onClick, onError });
  useEffect(() => {
    handlers.current = { onLink, onClick, onError };
  });

  useEffect(() => {
    const frame = ref.current;
    if (!frame) return;
    let stop = () => {};
    const fill = () => {
      const doc = frame.contentDocument;
      const win = frame.contentWindow as (Window & typeof globalThis) | null;
      if (!doc || !doc.body || !win) return;
      stop();
      if (!allowRemote) {
        const meta = doc.createElement("meta");
        meta.httpEquiv = "Content-Security-Policy";
        meta.content = NO_REMOTE_POLICY;
        doc.head.appendChild(meta);
      }
      carryStyles(doc);
      doc.body.className = bodyClass;
      doc.body.style.margin = "0";
      doc.body.style.background = "transparent";
      doc.body.innerHTML = html;
      // A link's text may name another address than its target: the tooltip names the target.
      for (const a of Array.from(doc.querySelectorAll("a[href], area[href]")))
        a.setAttribute("title", a.getAttribute("href") ?? "");
      const click = (e: Event) => {
        const a = (e.target as Element | null)?.closest?.("a, area");
        if (a) {
          e.preventDefault();
          handlers.current.onLink?.(a.getAttribute("href"));
        }
        if (e.type === "click") handlers.current.onClick?.();
      };
      const submit = (e: Event) => e.preventDefault();
      // Load errors do not bubble: they are seen on their way down.
      const failed = (e: Event) => {
        if (e.target instanceof win.HTMLElement) handlers.current.onError?.();
      };
      doc.addEventListener("click", click, true);
      doc.addEventListener("auxclick", click, true);
      doc.addEventListener("submit", submit, true);
      doc.addEventListener("error", failed, true);
      const measure = () => setHeight(Math.min(MAX_HEIGHT, Math.ceil(doc.documentElement.scrollHeight)));
      const observer = win.ResizeObserver ? new win.ResizeObserver(measure) : null;
      observer?.observe(doc.body);
      measure();
      stop = () => {
        observer?.disconnect();
        doc.removeEventListener("click", click, true);
        doc.removeEventListener("auxclick", click, true);
        doc.removeEventListener("submit", submit, true);
        doc.removeEventListener("error", failed, true);
      };
    };
    frame.addEventListener("load", fill);
    // The frame's page may have loaded before this effect ran (it is small and cached): its load
    // event is then gone, and the page is filled now.
    const loaded = frame.contentDocument;
    if (loaded?.readyState === "complete" && loaded.URL.endsWith(REMOTE_FRAME_SRC)) fill();
    return () => {
      frame.removeEventListener("load", fill);
      stop();
    };
  }, [html, bodyClass, allowRemote]);

  // The frame loads its page anew when the markup changes, so the markup meets an empty page.
  return (
    <iframe
      key={(allowRemote ? "r:" : "n:") + html}
      ref={ref}
      src={REMOTE_FRAME_SRC}
      title={allowRemote ? "Externe Inhalte" : "Nachricht"}
      className={`block w-full border-0 ${className}`}
      style={{ height }}
      data-testid={testId}
    />
  );
}

/** The markup of one element (a remote image of Markdown content) for a RemoteFrame. */
export function remoteElementHtml(tag: "img", attributes: Record<string, string | undefined>): string {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) if (v !== undefined) el.setAttribute(k, v);
  return el.outerHTML;
}
