// Where a link of an answer leads. Only a knowledge-server document named by its number opens
// in an app window (our viewer page, its address built from the number); the web and mail go
// to the system's opener, and everything else goes nowhere.
import { knowledgeFileId } from "../lib/api/links";

export type LinkAction =
  | { kind: "preview"; docId: number }
  | { kind: "viewerWindow"; docId: number }
  | { kind: "audio"; file: string }
  | { kind: "external"; url: string }
  | { kind: "none" };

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
    return ["http:", "https:", "mailto:"].includes(u.protocol);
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
  const fileId = knowledgeFileId(address);
  if (fileId !== null) return { kind: "viewerWindow", docId: fileId };
  if (AUDIO_LINK.test(address)) {
    const file = wavName(address);
    return file ? { kind: "audio", file } : { kind: "none" };
  }
  return isAbsoluteOutside(address) ? { kind: "external", url: address } : { kind: "none" };
}
