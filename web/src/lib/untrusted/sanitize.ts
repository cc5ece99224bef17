// The one sanitiser of HTML from outside (mail bodies, answers): DOMPurify with the rules of the
// consumer, and the remote-content rule of remote.ts on every address the page would fetch —
// attributes, style declarations and media. Remote content is taken out (and counted) until the
// user loads it; media never start on their own.
import DOMPurify from "dompurify";
import { cssResourceTargets, filterStyle } from "./css";
import { fetchAllowed } from "./remote";

export interface UntrustedRules {
  forbidTags: string[];
  forbidAttr: string[];
  /** The address filter of DOMPurify; its default when absent. */
  allowedUri?: RegExp;
  /** Link targets that stay on anchors and areas; all pass when absent. */
  linkOk?: RegExp;
  /**
   * Style declarations that stay: "fetching-checked" keeps every declaration whose fetches are
   * allowed (mail layouts need their styles); "harmless" keeps only colours, weights and
   * alignment, so no positioning, size or stacking comes from outside.
   */
  styles: "fetching-checked" | "harmless";
  /**
   * The class names, ids and data attributes that stay (every other one goes): outside markup
   * must not wear the application's own classes ("fixed inset-0 z-50") or the data attributes
   * its scripts look for ("data-chat-input", "data-marlix-drag-region"). Ids all stay when
   * `ids` is absent (a body drawn in a document of its own).
   */
  names: { classes: RegExp; ids?: RegExp; data: RegExp };
}

/** Attributes whose value is fetched by the page. */
const FETCHED = new Set(["src", "poster", "background", "lowsrc", "dynsrc"]);
/** Elements whose href follows a click; on every other element an href is fetched (SVG images). */
const LINKS = new Set(["A", "AREA"]);
const HARMLESS_STYLES = new Set([
  "color",
  "background-color",
  "font-weight",
  "font-style",
  "text-decoration",
  "text-align",
]);

interface Pass {
  rules: UntrustedRules;
  allowRemote: boolean;
  blocked: number;
}
let pass: Pass | null = null;

/** Whether the addresses may be fetched now; counts what loading remote content would bring back. */
function keepFetch(targets: string[]): boolean {
  const allowRemote = pass?.allowRemote ?? false;
  if (targets.every((t) => fetchAllowed(t, allowRemote))) return true;
  if (pass && targets.every((t) => fetchAllowed(t, true))) pass.blocked += 1;
  return false;
}

function keepStyle(property: string, targets: string[] | null): boolean {
  if (pass?.rules.styles === "harmless") return HARMLESS_STYLES.has(property) && targets === null;
  return targets === null || keepFetch(targets);
}

let shared: ReturnType<typeof DOMPurify> | null = null;

function purifier() {
  if (shared) return shared;
  const p = DOMPurify(window);
  p.addHook("uponSanitizeAttribute", (node, data) => {
    const name = data.attrName;
    const value = data.attrValue ?? "";
    if (name === "autoplay") {
      data.keepAttr = false;
    } else if (
      FETCHED.has(name) ||
      ((name === "href" || name === "xlink:href") && !LINKS.has((node as Element).tagName?.toUpperCase()))
    ) {
      if (!keepFetch([value])) data.keepAttr = false;
    } else if (name === "style") {
      data.attrValue = filterStyle(value, keepStyle);
      if (!data.attrValue) data.keepAttr = false;
    } else if (name === "class") {
      const keep = pass?.rules.names.classes;
      data.attrValue = value
        .split(/[ \t\n\r\f]+/)
        .filter((c) => c && keep?.test(c))
        .join(" ");
      if (!data.attrValue) data.keepAttr = false;
    } else if (name === "id") {
      const keep = pass?.rules.names.ids;
      if (keep && !keep.test(value)) data.keepAttr = false;
    } else if (name.startsWith("data-")) {
      if (!pass?.rules.names.data.test(name)) data.keepAttr = false;
    } else if (value.includes("(")) {
      // Any other attribute that names an address through url() — SVG's fill, stroke, mask,
      // filter, clip-path and marker-* are read as CSS — keeps it only when it may be fetched now;
      // a reference inside the same document ("url(#verlauf)") fetches nothing.
      const targets = (cssResourceTargets("x:" + value) ?? []).filter((t) => !t.startsWith("#"));
      if (targets.length && !keepFetch(targets)) data.keepAttr = false;
    }
  });
  p.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (!el.getAttribute) return;
    const linkOk = pass?.rules.linkOk;
    const href = el.getAttribute("href");
    if (linkOk && href !== null && LINKS.has(el.tagName.toUpperCase()) && !linkOk.test(href.trim()))
      el.removeAttribute("href");
    for (const a of ["xlink:href", "action", "formaction"]) el.removeAttribute(a);
    // Media wait for the user: shown with their controls, nothing fetched before a click on play.
    if (el.tagName === "VIDEO" || el.tagName === "AUDIO") {
      el.setAttribute("controls", "");
      el.setAttribute("preload", "none");
    }
  });
  shared = p;
  return p;
}

function run<T>(
  html: string,
  rules: UntrustedRules,
  allowRemote: boolean,
  dom: boolean,
): { out: T; blockedRemote: number } {
  const current: Pass = { rules, allowRemote, blocked: 0 };
  pass = current;
  try {
    const out = purifier().sanitize(String(html ?? ""), {
      FORBID_TAGS: rules.forbidTags,
      FORBID_ATTR: rules.forbidAttr,
      ...(rules.allowedUri ? { ALLOWED_URI_REGEXP: rules.allowedUri } : {}),
      ...(dom ? { RETURN_DOM_FRAGMENT: true as const } : {}),
    }) as unknown as T;
    return { out, blockedRemote: current.blocked };
  } finally {
    pass = null;
  }
}

/** HTML from outside, sanitised for display as text; remote content only when the user allowed it. */
export function sanitizeUntrusted(
  html: string,
  rules: UntrustedRules,
  allowRemote = false,
): { html: string; blockedRemote: number } {
  const r = run<string>(html, rules, allowRemote, false);
  return { html: r.out, blockedRemote: r.blockedRemote };
}

/** The same, as a document fragment. */
export function sanitizeUntrustedDom(
  html: string,
  rules: UntrustedRules,
  allowRemote = false,
): { fragment: DocumentFragment; blockedRemote: number } {
  const r = run<DocumentFragment>(html, rules, allowRemote, true);
  return { fragment: r.out, blockedRemote: r.blockedRemote };
}
