import { useRef } from "react";
import { Paperclip } from "lucide-react";
import { ALLOWED_EXTENSIONS } from "./attachments";
import { useT } from "../i18n/I18nProvider";

/** The composer's attach button with its hidden multi-file picker. */
export function AttachButton({
  onFiles,
  highlighted = false,
}: {
  onFiles: (files: File[]) => void;
  highlighted?: boolean;
}) {
  const label = useT()("chat.input.attachFile");
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button
        type="button"
        aria-label={label}
        title={label}
        data-testid="attach-button"
        onClick={() => input.current?.click()}
        className={`flex h-8 w-8 items-center justify-center rounded-full transition-colors ${highlighted ? "bg-accent-soft text-accent" : "text-muted hover:bg-surface-2"}`}
      >
        <Paperclip size={16} />
      </button>
      <input
        ref={input}
        type="file"
        multiple
        hidden
        accept={ALLOWED_EXTENSIONS.join(",")}
        data-testid="attach-input"
        onChange={(e) => {
          const files = Array.from(e.target.files ?? []);
          e.target.value = "";
          if (files.length) onFiles(files);
        }}
      />
    </>
  );
}
