import type { MouseEvent, ReactNode } from "react";
import { ExternalLink, FileText } from "lucide-react";
import { openExternal, openViewer } from "../lib/api/links";
import { signAudioUrl } from "../recording/api";
import { linkAction } from "./answerLinks";

async function openAudio(file: string): Promise<void> {
  try {
    const url = await signAudioUrl(file);
    if (url) await openExternal(url);
  } catch (e) {
    console.warn("audio sign failed:", e);
  }
}

/** A link of an answer; what it opens follows its address. */
export function AnswerLink({ href, children }: { href?: string; children?: ReactNode }) {
  const action = linkAction(href);
  if (action.kind === "preview" || action.kind === "viewerWindow") {
    const open = () => void openViewer(action.docId, { eigenesFenster: action.kind === "viewerWindow" });
    return (
      <button
        type="button"
        onClick={open}
        className="mx-0.5 inline-flex items-center gap-1 rounded-md border border-border bg-surface-2 px-1.5 py-0.5 align-baseline text-[13px] hover:bg-surface"
        data-testid="viewer-link"
      >
        <FileText size={13} />
        <span>{children ?? "Volltext öffnen"}</span>
        <ExternalLink size={11} className="opacity-60" />
      </button>
    );
  }
  const onClick = (e: MouseEvent) => {
    e.preventDefault();
    if (action.kind === "audio") void openAudio(action.file);
    else if (action.kind === "external") void openExternal(action.url);
  };
  return (
    <a
      href={href || undefined}
      title={action.kind === "external" ? action.url : undefined}
      target="_blank"
      rel="noopener noreferrer"
      onClick={onClick}
      className="text-blue-600 underline-offset-2 hover:underline dark:text-blue-400"
    >
      {children}
    </a>
  );
}
