// Mail HTML comes from outside and is drawn inside the main window: every body passes DOMPurify,
// and only web and mail addresses survive as link targets. Nothing of a mail reaches the network
// while it is read: remote images, backgrounds and media are taken out until the user loads them
// for that mail, and media never start on their own.
import DOMPurify from "dompurify";
import { cssDeclarations, cssResourceTargets } from "./css";

const MAIL_FORBID_TAGS = [
  "style", "title", "head", "link", "meta", "svg", "math",
  // Nothing in a mail body may submit, frame or re-base the page.
  "form", "input", "button", "textarea", "select", "option", "iframe", "frame", "frameset", "object", "embed", "base",
];
// A candidate list cannot be checked address by address (data addresses hold commas), so srcset
// never stays: an image with remote content shows its src once the user loads it.
const MAIL_FORBID_ATTR = ["action", "formaction", "target", "ping", "srcset"];

const LINK_OK = /^(https?:|mailto:)/i;
const DATA_IMAGE = /^data:image\//i;
/** Attributes whose value is fetched by the page. */
const FETCHED = new Set(["src", "poster", "background"]);

interface Pass {
  allowRemote: boolean;
  blocked: number;
}
let pass: Pass = { allowRemote: false, blocked: 0 };

const WEB = /^https?:/i;

/** Whether a fetched address may stay: inline images always, web addresses once allowed. */
function targetOk(url: string, allowRemote = pass.allowRemote): boolean {
  const u = url.trim();
  return DATA_IMAGE.test(u) || (allowRemote && WEB.test(u));
}

/** Takes out what may not be fetched now; counts what loading remote content would bring back. */
function keepFetch(targets: string[]): boolean {
  if (targets.every((t) => targetOk(t))) return true;
  if (targets.every((t) => targetOk(t, true))) pass.blocked += 1;
  return false;
}

/** The style attribute without the declarations that would fetch what may not be fetched. */
function filterStyle(style: string): string {
  return cssDeclarations(style)
    .filter((decl) => {
      const targets = cssResourceTargets(decl);
      return targets === null || keepFetch(targets);
    })
    .join("; ");
}

let mailPurifier: ReturnType<typeof DOMPurify> | null = null;

function purifier() {
  if (mailPurifier) return mailPurifier;
  const p = DOMPurify(window);
  p.addHook("uponSanitizeAttribute", (_node, data) => {
    const name = data.attrName;
    const value = data.attrValue ?? "";
    if (name === "autoplay") {
      data.keepAttr = false;
    } else if (FETCHED.has(name)) {
      if (!keepFetch([value])) data.keepAttr = false;
    } else if (name === "style") {
      data.attrValue = filterStyle(value);
    }
  });
  p.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (!el.getAttribute) return;
    const href = el.getAttribute("href");
    if (href !== null && !LINK_OK.test(href.trim())) el.removeAttribute("href");
    for (const a of ["xlink:href", "action", "formaction"]) el.removeAttribute(a);
    // Media wait for the user: shown with their controls, nothing fetched before a click on play.
    if (el.tagName === "VIDEO" || el.tagName === "AUDIO") {
      el.setAttribute("controls", "");
      el.setAttribute("preload", "none");
    }
  });
  mailPurifier = p;
  return p;
}

export interface SanitizedMail {
  html: string;
  /** How many remote images, backgrounds and media were taken out. */
  blockedRemote: number;
}

/** A mail body's HTML, sanitised for display; remote content only when the user allowed it. */
export function sanitizeMail(html: string, allowRemote = false): SanitizedMail {
  pass = { allowRemote, blocked: 0 };
  try {
    const out = purifier().sanitize(String(html ?? ""), {
      FORBID_TAGS: MAIL_FORBID_TAGS,
      FORBID_ATTR: MAIL_FORBID_ATTR,
    }) as string;
    return { html: out, blockedRemote: pass.blocked };
  } finally {
    pass = { allowRemote: false, blocked: 0 };
  }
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
  return typeof url === "string" && /^https?:/i.test(url.trim());
}

// The mails whose remote content the user chose to load, for as long as the page lives.
const remoteAllowed = new Set<string>();

export function remoteContentAllowed(key: string | null | undefined): boolean {
  return !!key && remoteAllowed.has(key);
}

export function allowRemoteContent(key: string | null | undefined): void {
  if (key) remoteAllowed.add(key);
}
