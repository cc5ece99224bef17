// The attachments of a sent message, above the user's bubble.
import { useEffect, useState } from "react";
import { fetchDocumentOriginal } from "../preview/api";
import { openViewer } from "../lib/api/links";
import { BADGE_CLASSES, fileBadge } from "./attachments";
import { useObjectUrl } from "../lib/useObjectUrl";
import { emitPageEvent } from "../shell/pageEvents";

export interface SentAttachmentProps {
  doc_id: number;
  filename: string;
  mime: string;
  size: number;
}

export const sizeInKb = (bytes: number) => Math.max(1, Math.round(bytes / 1024));

function SentImage({ a, title }: { a: SentAttachmentProps; title: string }) {
  const [blob, setBlob] = useState<Blob | null>(null);
  const src = useObjectUrl(blob);
  useEffect(() => {
    let live = true;
    fetchDocumentOriginal(a.doc_id)
      .then((o) => live && setBlob(o.blob))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [a.doc_id]);
  return (
    <button
      type="button"
      title={title}
      data-testid="sent-attachment"
      className="h-20 w-20 overflow-hidden rounded-xl border border-border bg-surface-2"
      onClick={() => (src ? emitPageEvent("lightbox", { src, alt: a.filename }) : void openViewer(a.doc_id))}
    >
      {src && <img src={src} alt={a.filename} className="h-full w-full object-cover" />}
    </button>
  );
}

export function SentAttachment({ attachment: a }: { attachment: SentAttachmentProps }) {
  const kb = sizeInKb(a.size);
  const title = `${a.filename} — ${kb} KB`;
  if ((a.mime ?? "").startsWith("image/")) return <SentImage a={a} title={title} />;
  const badge = fileBadge(a.filename, a.mime);
  return (
    <button
      type="button"
      title={title}
      data-testid="sent-attachment"
      onClick={() => void openViewer(a.doc_id)}
      className="flex max-w-[260px] items-center gap-2 rounded-xl border border-border bg-surface px-2 py-1.5 text-left hover:bg-surface-2"
    >
      <span
        className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-[10px] font-bold ${BADGE_CLASSES[badge.tone]}`}
      >
        {badge.label}
      </span>
      <span className="min-w-0">
        <span className="block truncate text-[13px] font-medium text-foreground">{a.filename}</span>
        <span className="block text-[11px] text-muted">{kb} KB</span>
      </span>
    </button>
  );
}
