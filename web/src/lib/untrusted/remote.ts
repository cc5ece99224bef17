// The one rule for what outside content (mail bodies, document previews, answers) may fetch: its
// own inline data, local object addresses and the knowledge server's documents at once; anything
// else on the web only after the user loaded the remote content of that mail, document or answer.
import { useState } from "react";
import { isKnowledgeServerAddress, onSessionEnd } from "../api/core";

const INLINE = /^(?:data:(?:image|audio|video)\/|blob:)/i;
// A protocol-relative address resolves against the page's own scheme: it is no web address.
const WEB = /^https?:/i;

/** Whether an address is the content's own: inline data, a local object, the knowledge server. */
export function isOwnAddress(url: string | null | undefined): boolean {
  const u = String(url ?? "").trim();
  if (INLINE.test(u)) return true;
  return WEB.test(u) && isKnowledgeServerAddress(u);
}

/** Whether fetching the address would reach a third party on the web. */
export function isRemoteAddress(url: string | null | undefined): boolean {
  const u = String(url ?? "").trim();
  return WEB.test(u) && !isOwnAddress(u);
}

/** Whether the address may be fetched now: the content's own always, the web once allowed. */
export function fetchAllowed(url: string | null | undefined, allowRemote: boolean): boolean {
  return isOwnAddress(url) || (allowRemote && isRemoteAddress(url));
}

// The mails, documents and answers whose remote content the user chose to load, for as long as
// the page lives.
const remoteAllowed = new Set<string>();
onSessionEnd(() => remoteAllowed.clear());

export function remoteContentAllowed(key: string | null | undefined): boolean {
  return !!key && remoteAllowed.has(key);
}

export function allowRemoteContent(key: string | null | undefined): void {
  if (key) remoteAllowed.add(key);
}

/** The remote content of one mail, document or answer: blocked until the user loads it. */
export function useRemoteContent(key: string | null | undefined) {
  const [allowed, setAllowed] = useState(() => remoteContentAllowed(key));
  const allow = () => {
    allowRemoteContent(key);
    setAllowed(true);
  };
  return { allowed: allowed || remoteContentAllowed(key), allow };
}
