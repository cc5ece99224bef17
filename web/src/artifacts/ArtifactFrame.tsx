// The frame a generated page runs in. The application's pages allow only their own scripts, and a
// frame made from a local object address would inherit that policy; so the frame loads a page of
// the application's own that runs under a policy of its own (sandboxed, without the
// application's origin) and is handed the generated page's text once it says it is ready.
import { useEffect, useRef, type CSSProperties, type RefObject } from "react";
import { ARTIFACT_SANDBOX } from "./artifactPage";

export const ARTIFACT_FRAME_SRC = "/artifact-frame.html";
const READY = "__marlixArtifactFrameReady";
const PAGE = "__marlixArtifactPage";

interface ArtifactFrameProps {
  html: string;
  title: string;
  className?: string;
  style?: CSSProperties;
  testId: string;
  frameRef?: RefObject<HTMLIFrameElement | null>;
}

export function ArtifactFrame({ html, title, className, style, testId, frameRef }: ArtifactFrameProps) {
  const own = useRef<HTMLIFrameElement>(null);
  const frame = frameRef ?? own;
  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      const w = frame.current?.contentWindow;
      if (!w || e.source !== w || (e.data as { key?: unknown } | null)?.key !== READY) return;
      // The frame has no origin of its own (sandboxed): "*" is the only target it answers to.
      w.postMessage({ key: PAGE, html }, "*");
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [frame, html]);
  // A new text needs a fresh frame: the frame takes one page.
  return (
    <iframe
      key={html}
      ref={frame}
      title={title}
      src={ARTIFACT_FRAME_SRC}
      sandbox={ARTIFACT_SANDBOX}
      className={className}
      style={style}
      data-testid={testId}
    />
  );
}
