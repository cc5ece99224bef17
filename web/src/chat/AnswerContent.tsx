import { memo, useDeferredValue, useMemo, useState, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import rehypeRaw from "rehype-raw";
import { answerBlocks } from "./answerBlocks";
import { prepareAnswerText } from "./answerText";
import { splitArtifactTokens } from "./artifactTokens";
import { answerUrlTransform, rehypePurify } from "./sanitize";
import type { ChatSource } from "./types";
import { DocumentCard } from "../artifacts/DocumentCard";
import { HtmlArtifact } from "../artifacts/HtmlArtifact";
import { ImageArtifact } from "../artifacts/ImageArtifact";
import { AnswerLink } from "./AnswerLink";
import { SourceBadge } from "./SourceBadge";
import { TodoCheckbox } from "./TodoCheckbox";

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
  };
}

export interface AnswerContentProps {
  content: string;
  queryLogId?: number;
  sources?: ChatSource[];
}

const REMARK = [remarkGfm];
const REHYPE = [rehypeRaw, rehypePurify];

/** One block of an answer's text, parsed and cleaned again only when its own text changes. */
const AnswerBlock = memo(function AnswerBlock({ text, comps }: { text: string; comps: Components }) {
  return (
    <ReactMarkdown remarkPlugins={REMARK} rehypePlugins={REHYPE} urlTransform={answerUrlTransform} components={comps}>
      {text}
    </ReactMarkdown>
  );
});

/** An answer's text with its artifacts, as sanitised Markdown. While an answer streams only its
 *  last block is parsed again, and that work yields to the user's input (a deferred value). */
export const AnswerContent = memo(function AnswerContent({ content, queryLogId, sources }: AnswerContentProps) {
  const shown = useDeferredValue(content);
  const segments = useMemo(() => splitArtifactTokens(shown), [shown]);
  const comps = useMemo(() => answerComponents(sources), [sources]);
  return (
    <div className="markdown" data-query-log-id={queryLogId ?? undefined}>
      {segments.map((s, i) => {
        if ("text" in s) {
          if (!s.text.trim()) return null;
          return answerBlocks(prepareAnswerText(s.text)).map((block, j) => <AnswerBlock key={`${i}.${j}`} text={block} comps={comps} />);
        }
        if (s.kind === "image") return <ImageArtifact key={i} docId={s.docId} />;
        if (s.kind === "show") return <DocumentCard key={i} docId={s.docId} />;
        return <HtmlArtifact key={i} docId={s.docId} />;
      })}
    </div>
  );
});
