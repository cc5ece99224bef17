// Every answer's rendered tree goes through the shared sanitiser of outside content before it is
// shown: the tree is written out as HTML, cleaned, and read back. Scripts, event handlers, frames,
// forms and foreign schemes go; the answer's own "source:" and "viewer:" links stay. Answers are
// as untrusted as mail (they quote documents and mails): remote images and media stay out until
// the user loads them for that answer, and no style positions, sizes or stacks anything.
import { defaultUrlTransform } from "react-markdown";
import { isRemoteAddress } from "../lib/untrusted/remote";
import { sanitizeUntrustedDom, type UntrustedRules } from "../lib/untrusted/sanitize";

/** The element that stands for remote content in the rendered tree (drawn by a RemoteFrame). */
export const REMOTE_TAG = "marlix-remote";

interface HastText {
  type: "text";
  value: string;
}
interface HastElement {
  type: "element";
  tagName: string;
  properties?: Record<string, unknown>;
  children: HastNode[];
}
type HastNode = HastText | HastElement | { type: string; value?: string; children?: HastNode[] };
interface HastRoot {
  type: "root";
  children: HastNode[];
}

/** Addresses the answers may use: relative ones and these schemes. */
export const ALLOWED_URI = /^(?:(?:https?|ircs?|mailto|xmpp|source|viewer):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;

/** The HTML elements without content or end tag. */
export const VOID_ELEMENTS: ReadonlySet<string> = new Set([
  "area",
  "base",
  "br",
  "col",
  "embed",
  "hr",
  "img",
  "input",
  "link",
  "meta",
  "source",
  "track",
  "wbr",
]);
const SPECIAL: Record<string, string> = {
  className: "class",
  htmlFor: "for",
  httpEquiv: "http-equiv",
  acceptCharset: "accept-charset",
};

const escapeText = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const escapeAttr = (s: string) => escapeText(s).replace(/"/g, "&quot;");

function attributeName(prop: string): string {
  if (SPECIAL[prop]) return SPECIAL[prop];
  if (/^aria[A-Z]/.test(prop)) return "aria-" + prop.slice(4).toLowerCase();
  if (/^data[A-Z]/.test(prop)) return "data" + prop.slice(4).replace(/[A-Z]/g, (c) => "-" + c.toLowerCase());
  return prop.toLowerCase();
}

function toHtml(nodes: HastNode[]): string {
  let out = "";
  for (const n of nodes) {
    if (n.type === "text") out += escapeText((n as HastText).value);
    else if (n.type === "element") {
      const el = n as HastElement;
      out += "<" + el.tagName;
      for (const [k, v] of Object.entries(el.properties ?? {})) {
        if (v === false || v === null || v === undefined) continue;
        const value = v === true ? "" : Array.isArray(v) ? v.join(" ") : String(v);
        out += ` ${attributeName(k)}="${escapeAttr(value)}"`;
      }
      out += ">";
      if (VOID_ELEMENTS.has(el.tagName)) continue;
      out += toHtml(el.children ?? []) + `</${el.tagName}>`;
    }
  }
  return out;
}

/** Elements that fetch as one piece: a remote one is drawn whole in a frame of its own. */
const FETCHING_UNITS = new Set(["img", "input", "video", "audio", "picture", "svg"]);

/** Whether an element or anything inside it fetches from a third party. */
function fetchesRemote(el: Element): boolean {
  return [el, ...Array.from(el.querySelectorAll("*"))].some((e) =>
    ["src", "poster", "href", "xlink:href"].some(
      (a) => (a !== "href" || !/^(?:a|area)$/i.test(e.localName)) && isRemoteAddress(e.getAttribute(a)),
    ),
  );
}

function fromDom(node: Node): HastNode[] {
  const out: HastNode[] = [];
  node.childNodes.forEach((c) => {
    if (c.nodeType === 3) out.push({ type: "text", value: c.textContent ?? "" });
    else if (c.nodeType === 1) {
      const el = c as Element;
      // Only present once the user loaded the answer's remote content: the page's own policy
      // refuses it, the frame's allows it.
      if (FETCHING_UNITS.has(el.localName) && fetchesRemote(el)) {
        const src = el.localName === "img" ? (el.getAttribute("src") ?? "") : "";
        out.push({
          type: "element",
          tagName: REMOTE_TAG,
          properties: { html: el.outerHTML, src, alt: el.getAttribute("alt") ?? "" },
          children: [],
        });
        return;
      }
      const properties: Record<string, unknown> = {};
      for (const a of Array.from(el.attributes))
        properties[a.name] = a.name === "class" ? a.value.split(/\s+/).filter(Boolean) : a.value;
      const tag = el.localName;
      const host = tag === "template" ? (el as HTMLTemplateElement).content : el;
      out.push({ type: "element", tagName: tag, properties, children: fromDom(host) });
    }
  });
  return out;
}

const ANSWER_RULES: UntrustedRules = {
  allowedUri: ALLOWED_URI,
  forbidTags: ["form", "style", "link", "base"],
  // A candidate list cannot be checked address by address, so srcset never stays.
  forbidAttr: ["formaction", "action", "srcset", "ping"],
  styles: "harmless",
};

/** Cleans an HTML text with the answers' rules; remote content only when the user loaded it. */
export function purifyAnswerHtml(
  html: string,
  allowRemote = false,
): { fragment: DocumentFragment; blockedRemote: number } {
  return sanitizeUntrustedDom(html, ANSWER_RULES, allowRemote);
}

export interface PurifyOptions {
  allowRemote?: boolean;
  /** Receives how many remote images and media were taken out. */
  tally?: { blocked: number };
}

/** The rehype step that cleans the whole tree (after raw HTML was parsed into it). */
export function rehypePurify(options: PurifyOptions = {}) {
  return (tree: HastRoot) => {
    const clean = purifyAnswerHtml(toHtml(tree.children), options.allowRemote ?? false);
    if (options.tally) options.tally.blocked += clean.blockedRemote;
    tree.children = fromDom(clean.fragment);
  };
}

/**
 * The renderer's address filter, which also keeps the answers' "source:" and "viewer:" links and
 * inline pictures and media (the sanitiser decided on every fetched address before).
 */
export function answerUrlTransform(url: string, key?: string): string {
  if (/^(?:source|viewer):/i.test(url)) return url;
  if ((key === "src" || key === "poster") && /^data:(?:image|audio|video)\//i.test(url.trim())) return url;
  return defaultUrlTransform(url);
}
