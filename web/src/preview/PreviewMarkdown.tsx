// Markdown in previews: GitHub-flavoured, no raw HTML; links open outside the app.
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { openExternal } from "../lib/api/links";
import { GraphImage } from "./GraphImage";

const components: Components = {
  img: ({ src, alt }) => <GraphImage src={typeof src === "string" ? src : undefined} alt={alt ?? undefined} />,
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

export function PreviewMarkdown({ text, className = "" }: { text: string; className?: string }) {
  return (
    <div className={`markdown text-zinc-200 [&_blockquote]:text-zinc-400 [&_code]:bg-white/10 [&_pre]:bg-white/5 [&_td]:border [&_td]:border-white/10 [&_td]:px-2 [&_th]:border [&_th]:border-white/10 [&_th]:px-2 ${className}`}>
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={components} skipHtml>
        {text}
      </ReactMarkdown>
    </div>
  );
}
