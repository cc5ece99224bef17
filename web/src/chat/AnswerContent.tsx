import { memo, useCallback, useDeferredValue, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import rehypeRaw from "rehype-raw";
import { answerBlocks } from "./answerBlocks";
import { prepareAnswerText } from "./answerText";
import { splitArtifactTokens } from "./artifactTokens";
import { answerUrlTransform, rehypePurify, REMOTE_TAG } from "./sanitize";
import type { ChatSource } from "./types";
import { DocumentCard } from "../artifacts/DocumentCard";
import { HtmlArtifact } from "../artifacts/HtmlArtifact";
import { ImageArtifact } from "../artifacts/ImageArtifact";
import { AnswerLink } from "./AnswerLink";
import { SourceBadge } from "./SourceBadge";
import { TodoCheckbox } from "./TodoCheckbox";
import { useRemoteContent } from "../lib/untrusted/remote";
import { BlockedTally, RemoteContentBar } from "../lib/untrusted/RemoteContentBar";
import { RemoteFrame } from "../lib/untrusted/RemoteFrame";
import { useContentPolicy } from "../lib/untrusted/contentPolicy";
import { openLightbox } from "../workspace/Lightbox";

function Details({ open, children }: { open?: boolean | string; children?: ReactNode }) {
  // The attribute may arrive as an empty text: present means open.
  const [isOpen, setOpen] = useState(open !== undefined && open !== false);
  return (
    <details
      open={isOpen}
      onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}
      className="my-2 rounded-xl border border-border px-3 py-2 [&>summary]:cursor-pointer [&>summary]:font-medium"
    >
      {children}
    </details>
  );
}

export function answerComponents(sources: ChatSource[] | undefined): Components {
  return {
    a: ({ href, children }) => {
      const m = /^source:(\d+)/i.exec(href ?? "");
      if (m) return <SourceBadge number={Number(m[1])} sources={sources} />;
      return <AnswerLink href={href}>{children}</AnswerLink>;
    },
    details: ({ open, children }) => <Details open={open as boolean | string | undefined}>{children}</Details>,
    input: (props) => {
      const { node: _node, ...rest } = props as typeof props & { node?: unknown };
      const todo = (rest as Record<string, unknown>)["data-todo-id"];
      if (rest.type === "checkbox" && typeof todo === "string" && /^\d+$/.test(todo)) return <TodoCheckbox id={todo} />;
      return <input {...rest} />;
    },
    // Every image of the chat opens in the lightbox.
    img: (props) => {
      const { node: _node, ...rest } = props as typeof props & { node?: unknown };
      const src = typeof rest.src === "string" ? rest.src : "";
      return (
        <button
          type="button"
          title="Bild öffnen"
          className="inline-block max-w-full cursor-zoom-in align-top"
          onClick={() => openLightbox(src, rest.alt || "Bild")}
        >
          <img {...rest} className="max-w-full" />
        </button>
      );
    },
    // Remote content the user loaded for this answer, in a frame of its own.
    [REMOTE_TAG]: ({ html, src, alt }: { html: string; src: string; alt: string }) => (
      <RemoteFrame
        html={html}
        className="my-1 max-w-full"
        onClick={src ? () => openLightbox(src, alt || "Bild") : undefined}
        testId="answer-remote-frame"
      />
    ),
  } as Components;
}

export interface AnswerContentProps {
  content: string;
  queryLogId?: number;
  sources?: ChatSource[];
}

const REMARK = [remarkGfm];

/** One block of an answer's text, parsed and cleaned again only when its own text changes. What
 *  its sanitiser kept out is counted per block, so blocks that are not drawn again keep their count. */
const AnswerBlock = memo(function AnswerBlock(props: {
  text: string;
  comps: Components;
  allowRemote: boolean;
  onCount: (n: number) => void;
}) {
  const { text, comps, allowRemote, onCount } = props;
  const tally = { blocked: 0 };
  useLayoutEffect(() => () => onCount(0), [onCount]);
  return (
    <>
      <ReactMarkdown
        remarkPlugins={REMARK}
        rehypePlugins={[rehypeRaw, [rehypePurify, { allowRemote, tally }]]}
        urlTransform={answerUrlTransform}
        components={comps}
      >
        {text}
      </ReactMarkdown>
      <BlockedTally tally={tally} onCount={onCount} />
    </>
  );
});

/** An answer's text with its artifacts, as sanitised Markdown. While an answer streams only its
 *  last block is parsed again, and that work yields to the user's input (a deferred value). */
export const AnswerContent = memo(function AnswerContent({ content, queryLogId, sources }: AnswerContentProps) {
  const shown = useDeferredValue(content);
  const segments = useMemo(() => splitArtifactTokens(shown), [shown]);
  const comps = useMemo(() => answerComponents(sources), [sources]);
  useContentPolicy();
  // Remote content stays out until the user loads it for this answer.
  const remote = useRemoteContent(queryLogId !== undefined ? "answer:" + queryLogId : null);
  const [blocked, setBlocked] = useState(0);
  const counts = useRef(new Map<string, number>());
  const counters = useRef(new Map<string, (n: number) => void>());
  const counterFor = useCallback((key: string) => {
    let f = counters.current.get(key);
    if (!f) {
      f = (n: number) => {
        if (n > 0) counts.current.set(key, n);
        else counts.current.delete(key);
        let sum = 0;
        for (const v of counts.current.values()) sum += v;
        setBlocked(sum);
      };
      counters.current.set(key, f);
    }
    return f;
  }, []);
  // Clipped to its bubble: nothing of an answer covers the rest of the window.
  return (
    <div className="markdown relative overflow-x-auto [contain:paint]" data-query-log-id={queryLogId ?? undefined}>
      {blocked > 0 && !remote.allowed && (
        <RemoteContentBar text="chat.remote.blocked" testId="answer-remote-bar" onLoad={remote.allow} />
      )}
      {segments.map((s, i) => {
        if ("text" in s) {
          if (!s.text.trim()) return null;
          return answerBlocks(prepareAnswerText(s.text)).map((block, j) => (
            <AnswerBlock
              key={`${i}.${j}`}
              text={block}
              comps={comps}
              allowRemote={remote.allowed}
              onCount={counterFor(`${i}.${j}`)}
            />
          ));
        }
        if (s.kind === "image") return <ImageArtifact key={i} docId={s.docId} />;
        if (s.kind === "show") return <DocumentCard key={i} docId={s.docId} />;
        return <HtmlArtifact key={i} docId={s.docId} />;
      })}
    </div>
  );
});
