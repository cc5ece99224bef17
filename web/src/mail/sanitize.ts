// Mail HTML comes from outside and is drawn inside the main window: every body passes DOMPurify,
// and only web and mail addresses survive as link targets.
import DOMPurify from "dompurify";

const MAIL_FORBID_TAGS = [
  "style", "title", "head", "link", "meta", "svg", "math",
  // Nothing in a mail body may submit, frame or re-base the page.
  "form", "input", "button", "textarea", "select", "option", "iframe", "frame", "frameset", "object", "embed", "base",
];
const MAIL_FORBID_ATTR = ["action", "formaction", "target", "ping", "background", "poster", "srcset"];

const LINK_OK = /^(https?:|mailto:)/i;
const SRC_OK = /^(https?:|data:image\/)/i;

let mailPurifier: ReturnType<typeof DOMPurify> | null = null;

function purifier() {
  if (mailPurifier) return mailPurifier;
  const p = DOMPurify(window);
  p.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (!el.getAttribute) return;
    const href = el.getAttribute("href");
    if (href !== null && !LINK_OK.test(href.trim())) el.removeAttribute("href");
    const src = el.getAttribute("src");
    if (src !== null && !SRC_OK.test(src.trim())) el.removeAttribute("src");
    for (const a of ["xlink:href", "action", "formaction"]) el.removeAttribute(a);
  });
  mailPurifier = p;
  return p;
}

/** A mail body's HTML, sanitised for display. */
export function sanitizeMailHtml(html: string): string {
  return purifier().sanitize(String(html ?? ""), {
    FORBID_TAGS: MAIL_FORBID_TAGS,
    FORBID_ATTR: MAIL_FORBID_ATTR,
  }) as string;
}

/** The stored signature, sanitised the same way when it is loaded and when it is saved. */
export function sanitizeSignatureHtml(html: string): string {
  return DOMPurify.sanitize(String(html ?? "")) as string;
}

/** Whether a link target may leave the window through the system opener. */
export function isExternalLink(href: string | null | undefined): boolean {
  return typeof href === "string" && LINK_OK.test(href.trim());
}

/** The address filter of plain (Markdown) bodies: web and mail links, and inline data images. */
export function plainUrlTransform(url: string): string {
  const u = String(url ?? "").trim();
  if (/^data:image\//i.test(u)) return u;
  return LINK_OK.test(u) ? u : "";
}
