// The attachment chips above the composer's text area.
import { AnimatePresence, motion } from "motion/react";
import { X } from "lucide-react";
import { BADGE_CLASSES, fileBadge, type AttachedFile } from "./attachments";
import { ProgressRing } from "./ProgressRing";
import { useObjectUrl } from "../lib/useObjectUrl";
import { emitPageEvent } from "../shell/pageEvents";

const REMOVE_LABEL = "Anhang entfernen";

function statusLine(a: AttachedFile, badgeLabel: string): string {
  switch (a.status) {
    case "error":
      return "Fehler";
    case "uploading":
      return "Hochladen…";
    case "extracting_heavy":
      return "Scan erkannt — OCR läuft (dauert)…";
    case "extracting":
      return "Lese Inhalt…";
    default:
      return badgeLabel;
  }
}

function RemoveButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={REMOVE_LABEL}
      title={REMOVE_LABEL}
      onClick={onClick}
      className="absolute -right-1.5 -top-1.5 flex h-5 w-5 items-center justify-center rounded-full bg-zinc-800 text-white shadow hover:bg-zinc-700"
    >
      <X size={12} />
    </button>
  );
}

function ImageChip({ a, onRemove }: { a: AttachedFile; onRemove: () => void }) {
  const url = useObjectUrl(a.file);
  const error = a.status === "error";
  return (
    <div
      className={`relative h-14 w-14 rounded-xl border ${error ? "border-red-500" : "border-border"}`}
      title={error ? a.errorMessage : a.filename}
      data-testid="attachment-chip"
      data-status={a.status}
    >
      <button
        type="button"
        className="h-full w-full overflow-hidden rounded-xl"
        onClick={() => url && emitPageEvent("lightbox", { src: url, alt: a.filename })}
      >
        {url && <img src={url} alt={a.filename} className="h-full w-full object-cover" />}
      </button>
      {a.status === "uploading" && (
        <div className="pointer-events-none absolute inset-0 flex items-center justify-center rounded-xl bg-black/50 text-white">
          <ProgressRing progress={a.uploadProgress ?? 0} />
        </div>
      )}
      <RemoveButton onClick={onRemove} />
    </div>
  );
}

function FileChip({ a, onRemove }: { a: AttachedFile; onRemove: () => void }) {
  const badge = fileBadge(a.filename, a.mime);
  const error = a.status === "error";
  const extracting = a.status === "extracting" || a.status === "extracting_heavy";
  return (
    <div
      className={`relative flex h-14 max-w-[280px] items-center gap-2 rounded-xl border bg-surface px-2 pr-4 ${error ? "border-red-500" : "border-border"}`}
      title={error ? a.errorMessage : a.filename}
      data-testid="attachment-chip"
      data-status={a.status}
    >
      <div
        className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-lg text-[10px] font-bold ${BADGE_CLASSES[badge.tone]}`}
      >
        {a.status === "uploading" ? (
          <ProgressRing progress={a.uploadProgress ?? 0} />
        ) : extracting ? (
          <ProgressRing indeterminate />
        ) : (
          badge.label
        )}
      </div>
      <div className="min-w-0">
        <div className="truncate text-sm font-medium text-foreground">{a.filename}</div>
        <div
          className={`truncate text-xs ${a.status === "extracting_heavy" ? "text-amber-700" : error ? "text-red-600" : "text-muted"}`}
        >
          {statusLine(a, badge.label)}
        </div>
      </div>
      <RemoveButton onClick={onRemove} />
    </div>
  );
}

export function AttachmentChip({ attachment, onRemove }: { attachment: AttachedFile; onRemove: () => void }) {
  return (attachment.mime ?? "").startsWith("image/") ? (
    <ImageChip a={attachment} onRemove={onRemove} />
  ) : (
    <FileChip a={attachment} onRemove={onRemove} />
  );
}

/** The row of chips; nothing when the list is empty. */
export function AttachmentChips({
  attachments,
  onRemove,
}: {
  attachments: AttachedFile[];
  onRemove: (id: string) => void;
}) {
  return (
    <div className={`flex flex-wrap gap-2 ${attachments.length ? "px-3 pt-3" : ""}`} data-testid="attachment-chips">
      <AnimatePresence initial={false}>
        {attachments.map((a) => (
          <motion.div
            key={a.id}
            initial={{ opacity: 0, scale: 0.85 }}
            animate={{ opacity: 1, scale: 1 }}
            exit={{ opacity: 0, scale: 0.85 }}
            transition={{ duration: 0.15 }}
          >
            <AttachmentChip attachment={a} onRemove={() => onRemove(a.id)} />
          </motion.div>
        ))}
      </AnimatePresence>
    </div>
  );
}
