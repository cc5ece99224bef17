import { useT } from "../i18n/I18nProvider";
import { openExternal } from "../lib/api/links";
import type { RawDocument } from "./documentKind";
import { PreviewMarkdown } from "./PreviewMarkdown";

export type PdfFallbackReason = "render_error" | "no_source";

/** The PDF's extracted text when the PDF itself cannot be shown. */
export function PdfTextFallback({
  doc,
  reason,
  detail,
}: {
  doc: RawDocument;
  reason: PdfFallbackReason;
  detail?: string;
}) {
  const tr = useT();
  const external = doc.view_url || doc.raw_url;
  const content = doc.content ?? "";
  return (
    <div className="p-5" data-testid="pdf-fallback" data-reason={reason}>
      <div className="rounded-xl border border-amber-400/40 bg-amber-400/10 p-3 text-sm text-amber-200">
        <p>
          {reason === "render_error"
            ? "Das PDF lässt sich nicht darstellen — hier ist der Textinhalt."
            : "Die PDF-Ansicht ist gerade nicht verfügbar — hier ist der Textinhalt."}
        </p>
        {detail && <p className="mt-1 truncate font-mono text-[11px] text-amber-300/80">{detail.slice(0, 160)}</p>}
        {external && (
          <button
            type="button"
            className="mt-2 rounded-full bg-amber-300 px-3 py-1 text-xs font-medium text-zinc-900"
            onClick={() => void openExternal(external)}
          >
            Im Browser öffnen
          </button>
        )}
      </div>
      {content ? (
        <PreviewMarkdown text={content.slice(0, 20000)} className="mt-4" />
      ) : (
        <p className="mt-4 text-sm text-zinc-400">{tr("panels.preview.loadFailed")}</p>
      )}
    </div>
  );
}
