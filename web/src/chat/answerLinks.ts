// Where a link of an answer leads. Only our own pages open in an app window (through the
// viewer); everything else goes to the system's opener, and relative addresses go nowhere.

export type LinkAction =
  | { kind: "preview"; docId: number }
  | { kind: "viewerWindow"; url: string }
  | { kind: "audio"; file: string }
  | { kind: "external"; url: string }
  | { kind: "none" };

const FILE_LINK = /(?:^|\/)file\/\d+(?:\?|$)/;
const AUDIO_LINK = /(?:^|\/)\.audio\/|\.wav(?:[?#]|$)/;

/** The last path segment that ends in ".wav". */
export function wavName(address: string): string | null {
  const path = address.split(/[?#]/)[0];
  const segs = path.split("/").filter((s) => s.toLowerCase().endsWith(".wav"));
  return segs.length ? segs[segs.length - 1] : null;
}

function isAbsoluteOutside(address: string): boolean {
  try {
    const u = new URL(address);
    return ["http:", "https:", "mailto:", "xmpp:", "irc:", "ircs:"].includes(u.protocol);
  } catch {
    return false;
  }
}

export function linkAction(href: string | undefined | null): LinkAction {
  const address = (href ?? "").trim();
  if (!address) return { kind: "none" };
  if (/^viewer:/i.test(address)) {
    const m = /^viewer:(\d+)/i.exec(address);
    return m ? { kind: "preview", docId: Number(m[1]) } : { kind: "none" };
  }
  if (FILE_LINK.test(address.split("#")[0])) return { kind: "viewerWindow", url: address };
  if (AUDIO_LINK.test(address)) {
    const file = wavName(address);
    return file ? { kind: "audio", file } : { kind: "none" };
  }
  return isAbsoluteOutside(address) ? { kind: "external", url: address } : { kind: "none" };
}
