import { useEffect, useState } from "react";
import { FileSpreadsheet, FileText, Presentation } from "lucide-react";
import { embedArtifact, openViewer } from "../lib/api/links";
import { fetchDocumentThumbnail } from "../preview/api";
import { plainSnippet } from "../chat/answerText";
import { useIsFocused } from "./focusedArtifacts";
import { FocusedButton } from "./FocusedButton";
import { useObjectUrl } from "../lib/useObjectUrl";
import { withoutBidiControls } from "../lib/untrusted/bidi";

/** "12 B", "3 KB", "1,5 MB". */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1).replace(".", ",")} MB`;
}

export const isSpreadsheetName = (name: string) => /\.(xlsx|xls|csv)$/i.test(name);

function TypeIcon({ name }: { name: string }) {
  const ext = (/\.([a-z0-9]+)$/i.exec(name)?.[1] ?? "").toLowerCase();
  if (ext === "pdf") return <FileText size={18} className="text-red-600" />;
  if (["xlsx", "xls", "csv"].includes(ext)) return <FileSpreadsheet size={18} className="text-green-600" />;
  if (["doc", "docx"].includes(ext)) return <FileText size={18} className="text-blue-600" />;
  if (["ppt", "pptx"].includes(ext)) return <Presentation size={18} className="text-orange-500" />;
  return <FileText size={18} className="text-muted" />;
}

interface Thumb {
  blob: Blob;
  filename: string | null;
  pages: number | null;
  size: number | null;
  snippet: string | null;
  hasThumb: boolean;
}

/** A card for an existing document that an answer shows. */
export function DocumentCard({ docId }: { docId: number }) {
  const focused = useIsFocused(docId);
  const [thumb, setThumb] = useState<Thumb | null>(null);
  const picture = useObjectUrl(thumb && thumb.hasThumb && thumb.blob.size > 0 ? thumb.blob : null);

  useEffect(() => {
    let live = true;
    setThumb(null);
    fetchDocumentThumbnail(docId, 512)
      .then((t) => live && setThumb(t))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [docId]);

  if (focused) return <FocusedButton onClick={() => embedArtifact(docId, "sheet")} />;
  const name = withoutBidiControls(thumb?.filename || "Dokument");
  const parts: string[] = [];
  if (thumb?.pages) parts.push(`${thumb.pages} Seiten`);
  if (thumb?.size !== null && thumb?.size !== undefined) parts.push(formatSize(thumb.size));
  const open = () => (isSpreadsheetName(name) ? embedArtifact(docId, "sheet") : void openViewer(docId));
  return (
    <button
      type="button"
      onClick={open}
      className="my-2 block w-full max-w-[360px] overflow-hidden rounded-2xl border border-border bg-surface text-left shadow-sm hover:bg-surface-2"
      data-testid="document-card"
    >
      {picture ? (
        <img src={picture} alt="" className="h-[180px] w-full object-cover object-top" />
      ) : thumb?.snippet ? (
        <div className="line-clamp-3 px-3 pt-3 text-[12px] text-muted">{plainSnippet(thumb.snippet)}…</div>
      ) : null}
      <div className="flex items-center gap-2 px-3 py-2.5">
        <TypeIcon name={name} />
        <div className="min-w-0">
          <div className="truncate text-[13px] font-medium">{name}</div>
          <div className="text-[11px] text-muted">{parts.length ? parts.join(" · ") : "Öffnen"}</div>
        </div>
      </div>
    </button>
  );
}
