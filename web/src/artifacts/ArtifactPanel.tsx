import { useEffect, useState } from "react";
import { Download, Loader2, PanelRight, X } from "lucide-react";
import { downloadDocument, fetchDocumentOriginal } from "../preview/api";
import { isSheet, looksLikePage } from "./artifactPage";
import { ArtifactFrame } from "./ArtifactFrame";
import { ExcelTablePreview } from "../preview/ExcelTablePreview";
import { useT } from "../i18n/I18nProvider";

export interface ArtifactPanelProps {
  docId: number;
  kind: "page" | "sheet";
  refreshKey: number;
  onClose: () => void;
  busy: boolean;
}

type Body = { view: "loading" } | { view: "sheet" } | { view: "page"; html: string } | { view: "failed" };

/** The side panel "Im Fokus": a generated page or a sheet the assistant keeps working on. */
export function ArtifactPanel({ docId, kind, refreshKey, onClose, busy }: ArtifactPanelProps) {
  const tr = useT();
  const [body, setBody] = useState<Body>({ view: kind === "sheet" ? "sheet" : "loading" });

  useEffect(() => {
    if (kind === "sheet") {
      setBody({ view: "sheet" });
      return;
    }
    let live = true;
    setBody({ view: "loading" });
    (async () => {
      const r = await fetchDocumentOriginal(docId, { bust: true });
      if (isSheet(r.filename, r.mime)) return { view: "sheet" } as Body;
      const text = await r.blob.text();
      if (!looksLikePage(r.filename, r.mime, text)) return { view: "failed" } as Body;
      return { view: "page", html: text } as Body;
    })()
      .then((b) => live && setBody(b))
      .catch(() => live && setBody({ view: "failed" }));
    return () => {
      live = false;
    };
  }, [docId, kind, refreshKey]);

  const headerButton = "inline-flex h-7 w-7 items-center justify-center rounded-full text-muted hover:bg-surface-2";
  return (
    <div
      className="flex h-full flex-col bg-surface"
      data-testid="artifact-panel"
      data-doc-id={docId}
      data-kind={body.view}
    >
      <div className="flex h-11 shrink-0 items-center gap-2 border-b border-border px-3 text-[13px]">
        <PanelRight size={15} />
        <span className="font-semibold">Im Fokus</span>
        <span className="text-muted">#{docId}</span>
        {busy && (
          <span className="ml-2 inline-flex items-center gap-1 text-muted" data-testid="artifact-busy">
            <Loader2 size={13} className="animate-spin" />
            marlix arbeitet…
          </span>
        )}
        <span className="flex-1" />
        <button
          type="button"
          className={headerButton}
          title={tr("a11y.download")}
          aria-label={tr("a11y.download")}
          onClick={() => void downloadDocument(docId)}
        >
          <Download size={15} />
        </button>
        <button
          type="button"
          className={headerButton}
          title={tr("common.close")}
          aria-label={tr("common.close")}
          onClick={onClose}
          data-testid="artifact-close"
        >
          <X size={15} />
        </button>
      </div>
      <div className="relative min-h-0 flex-1">
        {body.view === "sheet" && (
          <div className="h-full overflow-auto" data-testid="artifact-sheet">
            <ExcelTablePreview docId={docId} hideHeader refreshKey={refreshKey} />
          </div>
        )}
        {body.view === "page" && (
          <ArtifactFrame
            html={body.html}
            title={`Artefakt ${docId}`}
            className="absolute inset-0 h-full w-full border-0 bg-white"
            testId="artifact-panel-frame-page"
          />
        )}
        {body.view === "failed" && (
          <div className="p-4 text-[13px] text-muted">Artefakt konnte nicht geladen werden.</div>
        )}
      </div>
    </div>
  );
}
