import { ImageOff } from "lucide-react";
import { useLayoutEffect } from "react";
import type { TextKey } from "../../i18n/dictionary";
import { useT } from "../../i18n/I18nProvider";

/** The notice over outside content whose remote images and media are blocked, with the button that loads them. */
export function RemoteContentBar({ text, onLoad, testId }: { text: TextKey; onLoad: () => void; testId: string }) {
  const tr = useT();
  return (
    <div
      className="mb-2 flex items-center gap-2 rounded-lg bg-surface-2 px-3 py-1.5 text-xs text-muted"
      data-testid={testId}
    >
      <ImageOff size={14} className="shrink-0" />
      <span className="min-w-0 flex-1">{tr(text)}</span>
      <button
        type="button"
        onClick={onLoad}
        className="shrink-0 rounded-full border border-border px-2.5 py-0.5 text-foreground hover:bg-surface-3"
        data-testid={testId + "-load"}
      >
        {tr("mail.remote.load")}
      </button>
    </div>
  );
}

/**
 * Reads how much remote content was taken out of the Markdown drawn before it (its siblings render
 * first) and reports it once drawn.
 */
export function BlockedTally({ tally, onCount }: { tally: { blocked: number }; onCount: (n: number) => void }) {
  const n = tally.blocked;
  useLayoutEffect(() => onCount(n), [n, onCount]);
  return null;
}
