import { Loader2, Paperclip, X } from "lucide-react";
import { useRef } from "react";
import { useT } from "../i18n/I18nProvider";
import { formatSize } from "./";
import type { ComposeAttachment } from "./attachments";
import { withoutBidiControls } from "../lib/untrusted/bidi";

export function AttachmentChips({ list, onRemove }: { list: ComposeAttachment[]; onRemove: (id: string) => void }) {
  const tr = useT();
  if (list.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-1.5" data-testid="compose-attachments">
      {list.map((a) => (
        <span
          key={a.id}
          className="inline-flex max-w-[220px] items-center gap-1 rounded-full bg-surface-2 px-2 py-0.5 text-xs"
        >
          {a.reading ? <Loader2 size={12} className="animate-spin" /> : <Paperclip size={12} />}
          <bdi className="truncate">{withoutBidiControls(a.name)}</bdi>
          <span className="shrink-0 text-muted-2">
            {a.reading ? tr("mail.compose.loadingAttachment") : formatSize(a.size)}
          </span>
          <button
            type="button"
            aria-label={tr("mail.compose.removeAttachment")}
            onClick={() => onRemove(a.id)}
            className="shrink-0 rounded-full hover:bg-surface-3"
          >
            <X size={12} />
          </button>
        </span>
      ))}
    </div>
  );
}

/** The paperclip button with its hidden multi-file picker. */
export function AttachButton({ onFiles }: { onFiles: (files: File[]) => void }) {
  const tr = useT();
  const ref = useRef<HTMLInputElement>(null);
  return (
    <>
      <input
        ref={ref}
        type="file"
        multiple
        hidden
        onChange={(e) => {
          onFiles(Array.from(e.target.files ?? []));
          e.target.value = "";
        }}
      />
      <button
        type="button"
        title={tr("mail.compose.addAttachment")}
        onClick={() => ref.current?.click()}
        className="rounded-full p-1.5 text-muted hover:bg-surface-2"
      >
        <Paperclip size={15} />
      </button>
    </>
  );
}
