import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Link2, Loader2, PanelRight, Share2 } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { embedArtifact } from "../lib/api/links";
import { fetchDocumentOriginal } from "../preview/api";
import { copyText } from "../lib/clipboard";
import { prepareArtifactPage } from "./artifactPage";
import { ArtifactFrame } from "./ArtifactFrame";
import { useIsFocused } from "./focusedArtifacts";
import { DotWave } from "./DotWave";
import { publishAndCopy, showLinkToCopy } from "./share";
import { FocusedButton } from "./FocusedButton";
import { useArtifactFrame } from "./useArtifactFrame";

export const MAX_INLINE_HEIGHT = 520;

/** A generated interactive page of an answer, in a sandboxed frame. */
export function HtmlArtifact({ docId }: { docId: number }) {
  const focused = useIsFocused(docId);
  if (focused) return <FocusedButton onClick={() => embedArtifact(docId)} />;
  return <HtmlArtifactFrame docId={docId} />;
}

function HtmlArtifactFrame({ docId }: { docId: number }) {
  const tr = useT();
  const [page, setPage] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [width, setWidth] = useState<number | null>(null);
  const [placeholderGone, setPlaceholderGone] = useState(false);
  const [fullWidth, setFullWidth] = useState(false);
  const [link, setLink] = useState<string | null>(null);
  const [publishing, setPublishing] = useState(false);
  const [copied, setCopied] = useState(false);
  const container = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const report = useArtifactFrame(docId, frame);

  useEffect(() => {
    let live = true;
    setPage(null);
    setFailed(false);
    fetchDocumentOriginal(docId, { bust: true })
      .then((r) => r.blob.text())
      .then((text) => live && setPage(text))
      .catch(() => live && setFailed(true));
    return () => {
      live = false;
    };
  }, [docId]);

  const html = useMemo(() => (page === null ? null : prepareArtifactPage(page, docId)), [page, docId]);

  useLayoutEffect(() => {
    if (page !== null && width === null && container.current) setWidth(container.current.clientWidth || 720);
  }, [page, width]);

  const height = report.height;
  const measured = height !== null;
  useEffect(() => {
    if (!measured) return;
    const t = setTimeout(() => {
      setPlaceholderGone(true);
      setFullWidth(true);
    }, 600);
    return () => clearTimeout(t);
  }, [measured]);

  if (failed) {
    return (
      <div className="my-2 rounded-xl border border-red-300 bg-red-50 px-3 py-2 text-[13px] text-red-700 dark:bg-red-950 dark:text-red-200">
        UI konnte nicht geladen werden.
      </div>
    );
  }

  const share = async () => {
    if (link) {
      if (await copyText(link)) {
        setCopied(true);
        setTimeout(() => setCopied(false), 2000);
      } else {
        showLinkToCopy(tr("toast.copyFailedLink"), link);
      }
      return;
    }
    setPublishing(true);
    try {
      setLink(await publishAndCopy(docId));
    } finally {
      setPublishing(false);
    }
  };

  const shown = height !== null;
  const boxHeight = shown ? Math.min(height, MAX_INLINE_HEIGHT) : 600;
  return (
    <div
      ref={container}
      className="my-3 w-full"
      data-testid="html-artifact"
      data-doc-id={docId}
      data-height={height ?? ""}
      data-error={report.error ?? ""}
    >
      {!shown && <div className="mb-2 text-[13px] text-muted">UI wird erstellt…</div>}
      <div
        className="relative overflow-hidden rounded-2xl border border-border bg-white"
        style={{ height: shown ? boxHeight : 424, maxWidth: fullWidth ? "100%" : (width ?? "100%") }}
        data-testid="html-artifact-box"
      >
        {!placeholderGone && (
          <div
            className="absolute inset-0 z-10 bg-surface transition-opacity duration-500"
            style={{ opacity: shown ? 0 : 1 }}
          >
            <DotWave fill cols={60} rows={36} />
          </div>
        )}
        {html !== null && width !== null && (
          <ArtifactFrame
            frameRef={frame}
            html={html}
            title={`UI ${docId}`}
            className="absolute left-0 top-0 border-0 transition-opacity duration-500"
            style={{ width: shown ? "100%" : width, height: shown ? "100%" : 600, opacity: shown ? 1 : 0 }}
            testId="html-artifact-frame"
          />
        )}
        {report.rooted === false && (
          <div
            className="absolute inset-x-0 top-0 z-20 bg-amber-100 px-3 py-2 text-[12px] text-amber-900"
            data-testid="artifact-notice"
          >
            Vorschau konnte nicht laden (Inhalt rendert nicht im Vorschau-Fenster).
            <div className="mt-1 font-mono text-[11px]">
              {report.error ?? ""} {report.libs ?? ""}
            </div>
          </div>
        )}
      </div>
      {shown && (
        <div className="mt-2 flex items-center gap-1">
          <button
            type="button"
            onClick={() => void share()}
            disabled={publishing}
            title={link ? `Link kopieren — ${link}` : "Seite teilbar machen (öffentlicher Link)"}
            className="inline-flex items-center gap-1.5 rounded-full px-3 py-1 text-[12px] text-muted hover:bg-surface-2"
            data-testid="artifact-share"
          >
            {publishing ? (
              <Loader2 size={13} className="animate-spin" />
            ) : link ? (
              <Link2 size={13} />
            ) : (
              <Share2 size={13} />
            )}
            {publishing ? "Teilen…" : link ? (copied ? "Kopiert" : "Link kopieren") : "Teilen"}
          </button>
          <button
            type="button"
            onClick={() => embedArtifact(docId)}
            title="Artefakt fokussieren — rechts als Arbeitsfläche öffnen"
            className="inline-flex items-center gap-1.5 rounded-full px-3 py-1 text-[12px] text-muted hover:bg-surface-2"
            data-testid="artifact-focus"
          >
            <PanelRight size={13} />
            Fokussieren
          </button>
        </div>
      )}
    </div>
  );
}
