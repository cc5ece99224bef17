import { openExternal, openViewer } from "../lib/api/links";
import { sourceBadgeTarget, type SourceOpen } from "./sources";
import type { ChatSource } from "./types";

export function openSource(target: SourceOpen): void {
  if (!target) return;
  if (target.kind === "preview") void openViewer(target.docId);
  else if (target.kind === "viewer") void openViewer(target.url);
  else void openExternal(target.url);
}

/** The chip of a "source:" link: the number, opening the source when it can. */
export function SourceBadge({ number, sources }: { number: number; sources?: ChatSource[] }) {
  const source = sources?.find((s) => s.number === number);
  const target = sourceBadgeTarget(source);
  return (
    <button
      type="button"
      disabled={!target}
      onClick={() => openSource(target)}
      title={source?.filename || `Quelle ${number}`}
      className={`mx-0.5 inline-flex h-[18px] min-w-[18px] items-center justify-center rounded-full bg-surface-2 px-1 align-[1px] text-[11px] font-semibold ${
        target ? "hover:bg-blue-100 dark:hover:bg-blue-900" : "cursor-default opacity-50"
      }`}
      data-testid="source-badge"
    >
      {number}
    </button>
  );
}
