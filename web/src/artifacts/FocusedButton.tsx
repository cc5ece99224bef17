import { PanelRight } from "lucide-react";

/** What an artifact shows while the side panel has its document. */
export function FocusedButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      title="Rechts im Fokus geöffnet — klick zum erneut Anzeigen"
      className="my-2 inline-flex items-center gap-1.5 rounded-full border border-border px-3 py-1 text-[12px] text-muted hover:bg-surface-2"
      data-testid="focused-button"
    >
      <PanelRight size={13} />
      Im Fokus geöffnet <span className="opacity-60">· rechts</span>
    </button>
  );
}
