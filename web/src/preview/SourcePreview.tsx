// One knowledge-server document in the view that suits it.
import { useEffect, useState } from "react";
import { useT } from "../i18n/I18nProvider";
import { fetchDocumentOriginal, fetchDocumentRaw, fetchSourceContext } from "./api";
import { openExternal } from "../lib/api/links";
import { ChatConversationView, ChatView, type ConversationMessage } from "./ChatViews";
import { documentKind, isImage, isPdf, isSpreadsheet, type RawDocument } from "./documentKind";
import { DownloadWait } from "./DownloadWait";
import { EmailView } from "./EmailView";
import { ExcelTablePreview } from "./ExcelTablePreview";
import { PdfJsView } from "./PdfJsView";
import { PdfTextFallback } from "./PdfTextFallback";
import { PreviewMarkdown } from "./PreviewMarkdown";
import { TranscriptView } from "./TranscriptView";

interface Original {
  url: string;
  mime: string;
  filename: string;
}

/** The detail text of a render error: its name and its message. */
export function renderErrorDetail(e: unknown): string {
  const err = e as { name?: unknown; message?: unknown } | null;
  const name = typeof err?.name === "string" && err.name ? err.name : "Error";
  const message = typeof err?.message === "string" && err.message ? err.message : "unbekannt";
  return `${name}: ${message}`;
}

/**
 * An image from the first of its addresses that loads (the server's address, then the original
 * fetched through the client), hidden behind the wait until it has loaded. While the original is
 * still on its way the wait stays; when nothing loads the view says so.
 */
function ImageView({ sources, pending, alt }: { sources: string[]; pending: boolean; alt: string }) {
  const tr = useT();
  const [failed, setFailed] = useState<string[]>([]);
  const src = sources.find((s) => !failed.includes(s));
  if (!src) {
    if (pending) return <DownloadWait />;
    return (
      <div
        className="m-5 rounded-xl border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-300"
        data-testid="preview-error"
      >
        {tr("panels.preview.imageFailed")}
      </div>
    );
  }
  return <ImageLoad key={src} src={src} alt={alt} onError={() => setFailed((f) => [...f, src])} />;
}

function ImageLoad({ src, alt, onError }: { src: string; alt: string; onError: () => void }) {
  const [loaded, setLoaded] = useState(false);
  return (
    <div className="flex h-full items-center justify-center p-4">
      {!loaded && <DownloadWait />}
      <img
        src={src}
        alt={alt}
        onLoad={() => setLoaded(true)}
        onError={onError}
        className={`max-h-full max-w-full object-contain ${loaded ? "" : "hidden"}`}
        data-testid="preview-image"
      />
    </div>
  );
}

export function SourcePreview({
  docId,
  highlight,
  onLoaded,
}: {
  docId: number;
  highlight?: string | null;
  onLoaded?: (doc: RawDocument) => void;
}) {
  const tr = useT();
  const [doc, setDoc] = useState<RawDocument | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [conversation, setConversation] = useState<{ messages: ConversationMessage[] } | null | "none">(null);
  const [original, setOriginal] = useState<Original | null>(null);
  const [originalFailed, setOriginalFailed] = useState(false);
  const [renderError, setRenderError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    let objectUrl: string | null = null;
    setDoc(null);
    setError(null);
    setConversation(null);
    setOriginal(null);
    setOriginalFailed(false);
    setRenderError(null);
    fetchDocumentRaw(docId)
      .then((d: RawDocument) => {
        if (!live) return;
        setDoc(d);
        onLoaded?.(d);
        const kind = documentKind(d);
        if (kind === "messenger") {
          fetchSourceContext(docId, 6)
            .then((c) => {
              if (!live) return;
              const msgs = Array.isArray(c?.messages) ? c.messages : [];
              setConversation(msgs.length ? { messages: msgs } : "none");
            })
            .catch(() => live && setConversation("none"));
        } else if (kind === "file") {
          fetchDocumentOriginal(docId)
            .then((o) => {
              if (!live) return;
              objectUrl = URL.createObjectURL(o.blob);
              setOriginal({ url: objectUrl, mime: o.mime, filename: o.filename });
            })
            .catch(() => live && setOriginalFailed(true));
        }
      })
      .catch((e) => live && setError(e instanceof Error && e.message ? e.message : tr("panels.preview.loadFailed")));
    return () => {
      live = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
    // onLoaded is a report to the parent, not an input of the load.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [docId]);

  if (error) {
    return (
      <div
        className="m-5 rounded-xl border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-300"
        data-testid="preview-error"
      >
        {error}
      </div>
    );
  }
  if (!doc) return <DownloadWait />;
  const kind = documentKind(doc);
  const name = doc.filename ?? "";
  if (kind === "mail") return <EmailView doc={doc} />;
  if (kind === "recording") return <TranscriptView doc={doc} highlight={highlight} />;
  if (kind === "messenger") {
    if (conversation === null) return <DownloadWait />;
    if (conversation === "none") return <ChatView doc={doc} />;
    return <ChatConversationView label={doc.metadata?.chat_label} messages={conversation.messages} />;
  }
  const mime = original?.mime;
  if (isPdf(mime, name)) {
    if (renderError !== null) return <PdfTextFallback doc={doc} reason="render_error" detail={renderError} />;
    const src = original?.url ?? (originalFailed ? doc.raw_url : undefined);
    if (src) return <PdfJsView url={src} className="p-3" onError={(e) => setRenderError(renderErrorDetail(e))} />;
    return originalFailed ? <PdfTextFallback doc={doc} reason="no_source" /> : <DownloadWait />;
  }
  if (isImage(mime, name) && !doc.raw_url && !original && !originalFailed) return <DownloadWait />;
  if (isImage(mime, name) && (doc.raw_url || original)) {
    const sources = [doc.raw_url, original?.url].filter((u): u is string => !!u);
    const originalPending = kind === "file" && !original && !originalFailed;
    return <ImageView sources={sources} pending={originalPending} alt={name || tr("panels.preview.image")} />;
  }
  if (isSpreadsheet(name)) return <ExcelTablePreview docId={docId} filename={name} originalUrl={doc.raw_url} />;
  return (
    <div data-testid="text-preview">
      {doc.raw_url && (
        <div className="flex items-center gap-2 border-b border-white/10 px-5 py-2 text-xs text-zinc-400">
          <span className="min-w-0 flex-1 truncate">
            {name || tr("panels.preview.originalFile")} — {tr("panels.preview.textPreview")}
          </span>
          <button
            type="button"
            className="rounded-full bg-white/10 px-3 py-1 text-zinc-200 hover:bg-white/20"
            onClick={() => void openExternal(doc.raw_url as string)}
          >
            {tr("panels.preview.openOriginal")}
          </button>
        </div>
      )}
      <PreviewMarkdown text={doc.content ?? ""} className="p-5" />
    </div>
  );
}
