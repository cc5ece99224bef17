// Mail HTML comes from outside and is drawn inside the main window: every body passes the shared
// sanitiser of outside content, and only web and mail addresses survive as link targets. Nothing
// of a mail reaches the network while it is read: remote images, backgrounds and media are taken
// out until the user loads them for that mail, and media never start on their own.
import DOMPurify from "dompurify";
import { isRemoteAddress } from "../lib/untrusted/remote";
import { sanitizeUntrusted, type UntrustedRules } from "../lib/untrusted/sanitize";

export { allowRemoteContent, remoteContentAllowed } from "../lib/untrusted/remote";

const LINK_OK = /^(https?:|mailto:)/i;
const DATA_IMAGE = /^data:image\//i;

const MAIL_RULES: UntrustedRules = {
  forbidTags: [
    "style",
    "title",
    "head",
    "link",
    "meta",
    "svg",
    "math",
    // Nothing in a mail body may submit, frame or re-base the page.
    "form",
    "input",
    "button",
    "textarea",
    "select",
    "option",
    "iframe",
    "frame",
    "frameset",
    "object",
    "embed",
    "base",
  ],
  // A candidate list cannot be checked address by address (data addresses hold commas), so srcset
  // never stays: an image with remote content shows its src once the user loads it.
  forbidAttr: ["action", "formaction", "target", "ping", "srcset"],
  linkOk: LINK_OK,
  styles: "fetching-checked",
  // A body is drawn in a document of its own: its ids stay (the quote markers of mail clients are
  // ids), of its classes only the quote marker, and no data attribute.
  names: { classes: /^gmail_quote$/, data: /^$/ },
};

export interface SanitizedMail {
  html: string;
  /** How many remote images, backgrounds and media were taken out. */
  blockedRemote: number;
}

/** A mail body's HTML, sanitised for display; remote content only when the user allowed it. */
export function sanitizeMail(html: string, allowRemote = false): SanitizedMail {
  return sanitizeUntrusted(html, MAIL_RULES, allowRemote);
}

/** A mail body's HTML, sanitised for display, remote content blocked. */
export function sanitizeMailHtml(html: string): string {
  return sanitizeMail(html).html;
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
  if (DATA_IMAGE.test(u)) return u;
  return LINK_OK.test(u) ? u : "";
}

/** Whether an image address of a plain body would be fetched from the network. */
export function isRemoteImage(url: string | null | undefined): boolean {
  return isRemoteAddress(url);
}
