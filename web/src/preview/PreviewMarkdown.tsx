// Markdown in previews: GitHub-flavoured, no raw HTML; links open outside the app. A document is
// as untrusted as a mail: its remote images follow the rule of mail bodies and answers, blocked
// until the user loads them for that preview.
import { useState } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { openExternal } from "../lib/api/links";
import { isRemoteAddress, useRemoteContent } from "../lib/untrusted/remote";
import { BlockedTally, RemoteContentBar } from "../lib/untrusted/RemoteContentBar";
import { useContentPolicy } from "../lib/untrusted/contentPolicy";
import { GraphImage, isGraphHostedContent } from "./GraphImage";
import { boundNesting } from "../lib/markdownBounds";

const components: Components = {
  a: ({ href, children }) => (
    <a
      href={href}
      onClick={(e) => {
        e.preventDefault();
        if (href) void openExternal(href);
      }}
      className="text-sky-400 underline"
    >
      {children}
    </a>
  ),
  table: ({ children }) => (
    <div className="overflow-x-auto">
      <table>{children}</table>
    </div>
  ),
};

/** Images whose address reaches a third party; Graph hosted content comes through the knowledge server. */
const isBlockable = (src: string) => isRemoteAddress(src) && !isGraphHostedContent(src);

export function PreviewMarkdown({ text, className = "" }: { text: string; className?: string }) {
  useContentPolicy();
  const remote = useRemoteContent(null);
  const [blocked, setBlocked] = useState(0);
  const tally = { blocked: 0 };
  const comps: Components = {
    ...components,
    img: ({ src, alt }) => {
      const address = typeof src === "string" ? src : undefined;
      if (address && isBlockable(address)) tally.blocked += 1;
      return <GraphImage src={address} alt={alt ?? undefined} allowRemote={remote.allowed} />;
    },
  };
  return (
    <div
      className={`markdown text-zinc-200 [&_blockquote]:text-zinc-400 [&_code]:bg-white/10 [&_pre]:bg-white/5 [&_td]:border [&_td]:border-white/10 [&_td]:px-2 [&_th]:border [&_th]:border-white/10 [&_th]:px-2 ${className}`}
    >
      {blocked > 0 && !remote.allowed && (
        <RemoteContentBar text="panels.preview.remoteBlocked" testId="preview-remote-bar" onLoad={remote.allow} />
      )}
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={comps} skipHtml>
        {boundNesting(text)}
      </ReactMarkdown>
      <BlockedTally tally={tally} onCount={setBlocked} />
    </div>
  );
}
