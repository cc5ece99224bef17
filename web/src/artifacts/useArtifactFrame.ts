import { useEffect, useState, type RefObject } from "react";
import { isOwnReport } from "./artifactPage";

export interface FrameReport {
  height: number | null;
  error: string | null;
  rooted: boolean | null;
  libs: string | null;
}

/** The reports of a generated page, taken only from its own frame and for its own document. */
export function useArtifactFrame(docId: number, frame: RefObject<HTMLIFrameElement | null>): FrameReport {
  const [report, setReport] = useState<FrameReport>({ height: null, error: null, rooted: null, libs: null });
  useEffect(() => {
    setReport({ height: null, error: null, rooted: null, libs: null });
    const onMessage = (e: MessageEvent) => {
      if (!isOwnReport(e, docId, frame.current?.contentWindow)) return;
      const d = e.data as { height?: unknown; err?: unknown; rooted?: unknown; libs?: unknown };
      setReport((r) => {
        const next = { ...r };
        if (typeof d.height === "number" && d.height > 0) next.height = Math.ceil(d.height);
        if (typeof d.err === "string" && d.err) next.error = d.err;
        if (typeof d.rooted === "boolean") next.rooted = d.rooted;
        if (typeof d.libs === "string") next.libs = d.libs;
        return next;
      });
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [docId, frame]);
  return report;
}
