// A recording: its summary, the player and the speaker-tagged transcript.
import { useEffect, useMemo, useRef } from "react";
import { getUserId } from "../lib/api/core";
import { AudioStrip } from "./AudioStrip";
import { audioFromMetadata, audioReferenceIn, type RawDocument } from "./documentKind";
import { PreviewMarkdown } from "./PreviewMarkdown";
import { findHighlightedTurn, splitSummary, splitTurns, userShortName } from "./transcript";

export function TranscriptView({ doc, highlight }: { doc: RawDocument; highlight?: string | null }) {
  const content = doc.content ?? "";
  const { summary, pieces } = useMemo(() => {
    const parts = splitSummary(content);
    return { summary: parts.summary, pieces: parts.transcript === null ? null : splitTurns(parts.transcript) };
  }, [content]);
  const audio = audioFromMetadata(doc) ?? audioReferenceIn(content);
  const marked = useMemo(() => (pieces ? findHighlightedTurn(pieces, highlight) : -1), [pieces, highlight]);
  const me = userShortName(getUserId());
  const markedRef = useRef<HTMLParagraphElement>(null);

  useEffect(() => {
    if (marked < 0) return;
    const timer = setTimeout(() => markedRef.current?.scrollIntoView?.({ behavior: "smooth", block: "center" }), 60);
    return () => clearTimeout(timer);
  }, [marked]);

  return (
    <div className="p-5" data-testid="transcript-view">
      <PreviewMarkdown text={summary} />
      {audio && <AudioStrip filename={audio} />}
      {pieces && (
        <>
          <h3 className="mb-2 mt-5 text-sm font-semibold text-white">Transcript</h3>
          <div className="flex flex-col gap-2 text-sm text-zinc-200">
            {pieces.map((p, i) => (
              <p
                key={i}
                ref={i === marked ? markedRef : undefined}
                data-highlighted={i === marked ? "true" : undefined}
                className={`rounded-lg px-2 py-1 ${i === marked ? "bg-amber-400/25" : ""}`}
              >
                {p.label !== undefined && (
                  <strong className={me && p.label.toLowerCase().includes(me) ? "text-sky-400" : "text-white"}>
                    {p.label}:
                  </strong>
                )}{" "}
                {p.text}
              </p>
            ))}
          </div>
        </>
      )}
    </div>
  );
}
