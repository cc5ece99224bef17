// Every answer's rendered tree goes through DOMPurify before it is shown: the tree is written out
// as HTML, cleaned, and read back. Scripts, event handlers, frames, forms and foreign schemes go;
// the answer's own "source:" and "viewer:" links stay.
import DOMPurify from "dompurify";
import { defaultUrlTransform } from "react-markdown";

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

const VOID = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"]);
const SPECIAL: Record<string, string> = { className: "class", htmlFor: "for", httpEquiv: "http-equiv", acceptCharset: "accept-charset" };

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
      if (VOID.has(el.tagName)) continue;
      out += toHtml(el.children ?? []) + `</${el.tagName}>`;
    }
  }
  return out;
}

function fromDom(node: Node): HastNode[] {
  const out: HastNode[] = [];
  node.childNodes.forEach((c) => {
    if (c.nodeType === 3) out.push({ type: "text", value: c.textContent ?? "" });
    else if (c.nodeType === 1) {
      const el = c as Element;
      const properties: Record<string, unknown> = {};
      for (const a of Array.from(el.attributes)) properties[a.name] = a.name === "class" ? a.value.split(/\s+/).filter(Boolean) : a.value;
      const tag = el.localName;
      const host = tag === "template" ? (el as HTMLTemplateElement).content : el;
      out.push({ type: "element", tagName: tag, properties, children: fromDom(host) });
    }
  });
  return out;
}

const PURIFY = {
  ALLOWED_URI_REGEXP: ALLOWED_URI,
  FORBID_TAGS: ["form", "style"],
  FORBID_ATTR: ["formaction", "action"],
  RETURN_DOM_FRAGMENT: true as const,
};

/** Cleans an HTML text with the answers' rules (also used by the tests). */
export function purifyAnswerHtml(html: string): DocumentFragment {
  return DOMPurify.sanitize(html, PURIFY) as unknown as DocumentFragment;
}

/** The rehype step that cleans the whole tree (after raw HTML was parsed into it). */
export function rehypePurify() {
  return (tree: HastRoot) => {
    tree.children = fromDom(purifyAnswerHtml(toHtml(tree.children)));
  };
}

/** The renderer's address filter, which also keeps the answers' "source:" and "viewer:" links. */
export function answerUrlTransform(url: string): string {
  if (/^(?:source|viewer):/i.test(url)) return url;
  return defaultUrlTransform(url);
}
