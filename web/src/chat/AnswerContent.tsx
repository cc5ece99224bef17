import { memo, useState, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import rehypeRaw from "rehype-raw";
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

function components(sources: ChatSource[] | undefined): Components {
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
        <button type="button" title="Bild öffnen" className="inline-block max-w-full cursor-zoom-in align-top" onClick={() => openLightbox(src, rest.alt || "Bild")}>
          <img {...rest} className="max-w-full" />
        </button>
      );
    },
    // Remote content the user loaded for this answer, in a frame of its own.
    [REMOTE_TAG]: ({ html, src, alt }: { html: string; src: string; alt: string }) => (
      <RemoteFrame html={html} className="my-1 max-w-full" onClick={src ? () => openLightbox(src, alt || "Bild") : undefined} testId="answer-remote-frame" />
    ),
  } as Components;
}

export interface AnswerContentProps {
  content: string;
  queryLogId?: number;
  sources?: ChatSource[];
}

/** An answer's text with its artifacts, as sanitised Markdown. */
export const AnswerContent = memo(function AnswerContent({ content, queryLogId, sources }: AnswerContentProps) {
  const segments = splitArtifactTokens(content);
  const comps = components(sources);
  useContentPolicy();
  // Remote content stays out until the user loads it for this answer.
  const remote = useRemoteContent(queryLogId !== undefined ? "answer:" + queryLogId : null);
  const [blocked, setBlocked] = useState(0);
  const purify = { allowRemote: remote.allowed, tally: { blocked: 0 } };
  // Clipped to its bubble: nothing of an answer covers the rest of the window.
  return (
    <div className="markdown relative overflow-x-auto [contain:paint]" data-query-log-id={queryLogId ?? undefined}>
      {blocked > 0 && !remote.allowed && <RemoteContentBar text="chat.remote.blocked" testId="answer-remote-bar" onLoad={remote.allow} />}
      {segments.map((s, i) => {
        if ("text" in s) {
          if (!s.text.trim()) return null;
          return (
            <ReactMarkdown key={i} remarkPlugins={[remarkGfm]} rehypePlugins={[rehypeRaw, [rehypePurify, purify]]} urlTransform={answerUrlTransform} components={comps}>
              {prepareAnswerText(s.text)}
            </ReactMarkdown>
          );
        }
        if (s.kind === "image") return <ImageArtifact key={i} docId={s.docId} />;
        if (s.kind === "show") return <DocumentCard key={i} docId={s.docId} />;
        return <HtmlArtifact key={i} docId={s.docId} />;
      })}
      <BlockedTally tally={purify.tally} onCount={setBlocked} />
    </div>
  );
});
