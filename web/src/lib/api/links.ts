// Opening links outside the application, document viewer windows and
// meeting links.
import { settings } from "../config";
import { isDesktopApp, isSchemeHandled, serverUrl } from "./core";
import { openerService, windowService } from "../../shell/services";
import { emitPageEvent } from "../../shell/pageEvents";

function hostMatches(host: string, domains: string[], exact = false): boolean {
  return domains.some((d) => (exact ? host === d : host === d || host.endsWith("." + d)));
}

function openInBrowser(url: string): void {
  try {
    window.open(url, "_blank", "noopener,noreferrer");
  } catch {
    /* nothing else to try */
  }
}

/** The addresses to try for a link, best first (native apps before the web). */
export function externalCandidates(link: string): string[] {
  let u: URL;
  try {
    u = new URL(link);
  } catch {
    return [link];
  }
  const host = u.hostname.toLowerCase();
  const h = settings.hosts;
  if (hostMatches(host, h.teamsWeb)) {
    return [`msteams:${u.pathname}${u.search}${u.hash}`, link];
  }
  if (hostMatches(host, h.slackApp, true)) {
    const seg = u.pathname.split("/").filter(Boolean);
    if (seg[0] === "client" && seg[1] && seg[2]) {
      return [`slack://channel?team=${seg[1]}&id=${seg[2]}`, link];
    }
    return [link];
  }
  if (hostMatches(host, h.notion, true)) {
    return [`notion:${u.pathname}${u.search}`, link];
  }
  if (hostMatches(host, h.zoom)) {
    const m = /\/j\/(\d+)/.exec(u.pathname);
    if (m) {
      const pwd = u.searchParams.get("pwd");
      const z = `zoommtg://${host}/join?confno=${m[1]}` + (pwd !== null ? `&pwd=${encodeURIComponent(pwd)}` : "");
      return [z, link];
    }
    return [link];
  }
  if (hostMatches(host, h.google, true)) {
    const path = u.pathname.replace(/\/u\/\d+(?=\/|$)/, "");
    if (/\/d\/[^/]+/.test(path)) return [`https://${host}${path}`];
    const id = u.searchParams.get("id");
    if (id !== null) return [`https://${host}/open?id=${id}`];
    return [`https://${host}${path}`];
  }
  return [link];
}

function schemeOf(candidate: string): string {
  const i = candidate.indexOf(":");
  return i < 0 ? "" : candidate.slice(0, i).toLowerCase();
}

/** Opens a link outside the application; never fails. */
export async function openExternal(url: string): Promise<void> {
  if (!isDesktopApp) {
    openInBrowser(url);
    return;
  }
  for (const candidate of externalCandidates(url)) {
    const scheme = schemeOf(candidate);
    if (scheme !== "https" && scheme !== "http") {
      if (!(await isSchemeHandled(scheme))) {
        console.warn("openExternal: kein Handler für", scheme, "→ Fallback");
        continue;
      }
    }
    try {
      await openerService.open(candidate);
      return;
    } catch (e) {
      console.warn("openExternal: Öffnen fehlgeschlagen", candidate, e);
    }
  }
  console.warn("openExternal: kein Kandidat ließ sich öffnen", url);
  // The system browser is asked once more through the shell; a remote page is
  // never loaded inside an app window.
  try {
    await openerService.open(url);
  } catch (e) {
    console.warn("openExternal: Link ließ sich nicht öffnen", url, e);
  }
}

export interface ViewerOptions {
  eigenesFenster?: boolean;
  highlight?: string | null;
}

/** True for the addresses the system opener takes from a link: the web and mail. */
function opensOutside(address: string): boolean {
  try {
    return ["http:", "https:", "mailto:"].includes(new URL(address).protocol);
  } catch {
    return false;
  }
}

function isDevServer(): boolean {
  if (typeof location === "undefined") return false;
  return location.protocol === "http:" && ["localhost", "127.0.0.1"].includes(location.hostname) && import.meta.env.DEV;
}

const FILE_PATH = /(?:^|\/)file\/(\d{1,15})(?:\/|$)/;

/**
 * The document number of a link to the knowledge server's own document page ("…/file/<n>" on
 * the server's origin, read from the parsed path, so "..", "%2e%2e" and a "/file/1" hidden in
 * the query count for nothing), else null.
 */
export function knowledgeFileId(address: string): number | null {
  let url: URL;
  let server: URL;
  try {
    server = new URL(serverUrl + "/");
    url = new URL(address, server);
  } catch {
    return null;
  }
  if (url.origin !== server.origin) return null;
  const m = FILE_PATH.exec(url.pathname);
  return m ? Number(m[1]) : null;
}

/** Shows a document: in place, in a viewer window, or in the browser. */
export async function openViewer(target: number | string, options: ViewerOptions = {}): Promise<void> {
  if (typeof target === "number" && !options.eigenesFenster) {
    emitPageEvent("preview-doc", { docId: target, highlight: options.highlight ?? null });
    return;
  }
  // A document of the knowledge server ("…/file/<n>") is shown by our own viewer page, which
  // fetches it through the client; the server's page itself never loads in an app window. The
  // window's address is built here from the number, never taken from the link: any other
  // address goes to the system browser (web and mail) or nowhere.
  const docId = typeof target === "number" ? target : knowledgeFileId(target);
  if (docId === null) {
    if (opensOutside(target as string)) await openExternal(target as string);
    else console.warn("openViewer: Adresse wird nicht geöffnet");
    return;
  }
  const address = isDevServer() ? `/viewer?doc_id=${docId}` : `/viewer/index.html?doc_id=${docId}`;
  const label = `viewer-${docId}`;
  if (!isDesktopApp) {
    openInBrowser(address);
    return;
  }
  try {
    if (await windowService.exists(label)) {
      await windowService.focus(label);
      return;
    }
    await windowService.create({
      label,
      url: address,
      title: "Vorschau",
      width: 900,
      height: 800,
      resizable: true,
      focus: true,
      transparent: true,
    });
  } catch (e) {
    console.warn("openViewer: Fenster nicht möglich", e);
    openInBrowser(address);
  }
}

export function embedArtifact(docId: number, kind = "page", keepLineage = false): void {
  emitPageEvent("embed-artifact", { docId, kind, nonce: Date.now(), keepLineage });
}

export type MeetingProvider = "teams" | "zoom" | "meet";

export function meetingProviderFromUrl(url?: string | null): MeetingProvider | null {
  if (!url) return null;
  let host: string;
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return null;
  }
  const h = settings.hosts;
  if (hostMatches(host, h.teamsWeb) || hostMatches(host, h.teamsConsumer)) return "teams";
  if (hostMatches(host, h.zoom)) return "zoom";
  if (hostMatches(host, h.meet, true)) return "meet";
  return null;
}
