// Every answer's rendered tree goes through the shared sanitiser of outside content before it is
// shown: the tree is written out as HTML, cleaned, and read back. Scripts, event handlers, frames,
// forms and foreign schemes go; the answer's own "source:" and "viewer:" links stay. Answers are
// as untrusted as mail (they quote documents and mails): remote images and media stay out until
// the user loads them for that answer, and no style positions, sizes or stacks anything.
import { find, html, svg, type Schema } from "property-information";
import { defaultUrlTransform } from "react-markdown";
import { cssResourceTargets } from "../lib/untrusted/css";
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
const escapeText = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const escapeAttr = (s: string) => escapeText(s).replace(/"/g, "&quot;");

/**
 * The tree written out as HTML. Attribute names come from the renderer's own table of HTML and
 * SVG properties, so "clipPath" is written "clip-path" (and checked as such), not "clippath".
 */
function toHtml(nodes: HastNode[], schema: Schema = html): string {
  let out = "";
  for (const n of nodes) {
    if (n.type === "text") out += escapeText((n as HastText).value);
    else if (n.type === "element") {
      const el = n as HastElement;
      const space = el.tagName === "svg" ? svg : schema;
      out += "<" + el.tagName;
      for (const [k, v] of Object.entries(el.properties ?? {})) {
        if (v === false || v === null || v === undefined) continue;
        const info = find(space, k);
        const value = v === true ? "" : Array.isArray(v) ? v.join(info.commaSeparated ? "," : " ") : String(v);
        out += ` ${info.attribute}="${escapeAttr(value)}"`;
      }
      out += ">";
      if (VOID_ELEMENTS.has(el.tagName)) continue;
      out += toHtml(el.children ?? [], el.tagName === "foreignObject" ? html : space) + `</${el.tagName}>`;
    }
  }
  return out;
}

/** Elements that fetch as one piece: a remote one is drawn whole in a frame of its own. */
const FETCHING_UNITS = new Set(["img", "input", "video", "audio", "picture", "svg"]);

/** Whether an attribute names a third party's address through url() (SVG's fill, mask, filter …). */
function namesRemoteUrl(value: string): boolean {
  return value.includes("(") && (cssResourceTargets("x:" + value) ?? []).some((t) => isRemoteAddress(t));
}

/** Whether an element or anything inside it fetches from a third party. */
function fetchesRemote(el: Element): boolean {
  return [el, ...Array.from(el.querySelectorAll("*"))].some(
    (e) =>
      ["src", "poster", "href", "xlink:href"].some(
        (a) => (a !== "href" || !/^(?:a|area)$/i.test(e.localName)) && isRemoteAddress(e.getAttribute(a)),
      ) || Array.from(e.attributes).some((a) => a.name !== "style" && namesRemoteUrl(a.value)),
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
  // Only what the Markdown renderer itself writes: code languages, task lists, footnotes (their
  // ids carry the renderer's prefix) and the to-do checkboxes' number.
  names: {
    classes: /^(?:language-[\w+-]{1,40}|task-list-item|contains-task-list|footnotes|sr-only)$/,
    ids: /^(?:user-content-[\w-]{1,80}|footnote-label)$/,
    data: /^data-(?:todo-id|footnotes|footnote-ref|footnote-backref)$/,
  },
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
