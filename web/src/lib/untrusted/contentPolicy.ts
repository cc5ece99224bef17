// The engine's own backstop behind the sanitisers. The shell sends every page with a policy that
// allows only the pages' own scripts; which server is the knowledge server is known only once the
// user has signed in, so before outside content is first drawn the page narrows images, media
// and fonts to its own files, the knowledge server, data: and blob: (and the favicon service of
// the answers' web sources). A policy only ever narrows: remote content the user loads is drawn
// in a frame of its own (RemoteFrame), whose page runs under a policy of its own.
import { useInsertionEffect } from "react";
import { getServerUrl } from "../api/core";
import { settings } from "../config";

function webOrigin(url: string): string | null {
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" ? u.origin : null;
  } catch {
    return null;
  }
}

/** The policy for images, media and fonts of a page whose knowledge server is `knowledge`. */
export function resourcePolicy(knowledge: string, favicons: string): string {
  const own = ["'self'", "data:", "blob:", webOrigin(knowledge)].filter(Boolean).join(" ");
  const icons = webOrigin(favicons);
  return `img-src ${own}${icons ? " " + icons : ""}; media-src ${own}; font-src ${own}`;
}

let installed = false;

/** Narrows the page's policy once (a second policy could only narrow it further). */
export function ensureContentPolicy(): void {
  if (installed || typeof document === "undefined") return;
  installed = true;
  const meta = document.createElement("meta");
  meta.httpEquiv = "Content-Security-Policy";
  meta.content = resourcePolicy(getServerUrl(), settings.faviconService);
  document.head.appendChild(meta);
}

/** Called by every view of outside content: the policy is in place before its markup is. */
export function useContentPolicy(): void {
  useInsertionEffect(() => ensureContentPolicy(), []);
}
