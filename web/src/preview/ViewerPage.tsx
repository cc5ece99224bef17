// The page of a document viewer window: recordings play, PDFs and images show natively,
// mails and messages as such, and everything else as its extracted text.
import { useEffect, useMemo, useState } from "react";
import { Download, FileAudio, Loader2 } from "lucide-react";
import { fetchDocumentOriginal, fetchDocumentRaw } from "./api";
import { saveBlob } from "../lib/api/knowledgeRequest";
import { signAudioUrl } from "../recording/api";
import { ChatView } from "./ChatViews";
import { audioFromMetadata, documentKind, wavNameIn, type RawDocument } from "./documentKind";
import { EmailView } from "./EmailView";
import { PreviewMarkdown } from "./PreviewMarkdown";

const NATIVE_EXTENSIONS = [
  "pdf",
  "png",
  "jpg",
  "jpeg",
  "gif",
  "webp",
  "svg",
  "bmp",
  "heic",
  "tif",
  "tiff",
  "wav",
  "mp3",
  "m4a",
  "aac",
  "ogg",
  "flac",
];

interface Original {
  url: string;
  mime: string;
  filename: string;
  blob: Blob;
}

/** The document id of the page address, or null. */
export function docIdFromSearch(search: string): number | null {
  const raw = new URLSearchParams(search).get("doc_id");
  if (raw === null || !/^\s*\d+\s*$/.test(raw)) return null;
  const n = Number(raw);
  return Number.isSafeInteger(n) ? n : null;
}

function extensionOf(name: string | undefined): string {
  const n = name ?? "";
  const i = n.lastIndexOf(".");
  return i < 0 ? "" : n.slice(i + 1).toLowerCase();
}

/**
 * The audio the viewer plays: the recording's own from its metadata, else, for recordings only, the
 * first ".wav" name in its text. Any other document that merely mentions a ".wav" stays readable.
 */
export function viewerAudioName(doc: RawDocument): string | null {
  return audioFromMetadata(doc) ?? (documentKind(doc) === "recording" ? wavNameIn(doc.content ?? "") : null);
}

/** Which view the page shows for what it has loaded so far. */
export function viewerDecision(
  doc: RawDocument,
  s: { original: { mime: string } | null; originalFailed: boolean; audioUrl: string | null; audioFailed: boolean },
) {
  const audioName = viewerAudioName(doc);
  const pdf = s.original?.mime === "application/pdf";
  const image = (s.original?.mime ?? "").startsWith("image/");
  const native = audioName !== null || pdf || image;
  const atHand = s.original !== null || s.audioUrl !== null;
  const settled = atHand || s.originalFailed || s.audioFailed;
  const hasText = (doc.content ?? "").trim() !== "";
  const textForType =
    (audioName === null && !NATIVE_EXTENSIONS.includes(extensionOf(doc.filename))) || (atHand && !native);
  const textView = textForType || (s.originalFailed && audioName === null && hasText);
  const kind = documentKind(doc);
  const messageView =
    (kind === "messenger" || (kind === "mail" && (doc.source_kind ?? "").toLowerCase() !== "gmail")) && hasText;
  return { audioName, pdf, image, settled, textForType, textView, messageView, kind };
}

function Spinner({ text }: { text: string }) {
  return (
    <div className="flex items-center justify-center gap-2 p-10 text-sm text-zinc-400">
      <Loader2 size={16} className="animate-spin" />
      {text}
    </div>
  );
}

function Notice({ text }: { text: string }) {
  return (
    <div
      className="m-6 rounded-xl border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-300"
      data-testid="viewer-error"
    >
      {text}
    </div>
  );
}

export function ViewerPage({ search = typeof location !== "undefined" ? location.search : "" }: { search?: string }) {
  const docId = useMemo(() => docIdFromSearch(search), [search]);
  const [doc, setDoc] = useState<RawDocument | null>(null);
  const [error, setError] = useState<string | null>(docId === null ? "doc_id fehlt in der URL" : null);
  const [original, setOriginal] = useState<Original | null>(null);
  const [originalError, setOriginalError] = useState<string | null>(null);
  const [audioUrl, setAudioUrl] = useState<string | null>(null);
  const [audioError, setAudioError] = useState<string | null>(null);

  useEffect(() => {
    const root = document.documentElement;
    const hadDark = root.classList.contains("dark");
    const before = [root.style.background, document.body.style.background];
    root.classList.add("dark");
    root.style.background = "transparent";
    document.body.style.background = "transparent";
    return () => {
      if (!hadDark) root.classList.remove("dark");
      root.style.background = before[0];
      document.body.style.background = before[1];
    };
  }, []);

  useEffect(() => {
    if (docId === null) return;
    let live = true;
    fetchDocumentRaw(docId)
      .then((d: RawDocument) => live && setDoc(d))
      .catch((e) => live && setError(e instanceof Error && e.message ? e.message : "Konnte Dokument nicht laden"));
    return () => {
      live = false;
    };
  }, [docId]);

  const audioName = doc ? viewerAudioName(doc) : null;

  useEffect(() => {
    if (!doc || docId === null) return;
    let live = true;
    let made: string | null = null;
    if (audioName) {
      signAudioUrl(audioName)
        .then((u) => {
          if (!live) return;
          if (u) setAudioUrl(u);
          else setAudioError("Aufnahme konnte nicht geladen werden.");
        })
        .catch(() => live && setAudioError("Aufnahme konnte nicht geladen werden."));
    } else {
      fetchDocumentOriginal(docId)
        .then((o) => {
          if (!live) return;
          made = URL.createObjectURL(o.blob);
          setOriginal({ url: made, mime: o.mime, filename: o.filename, blob: o.blob });
        })
        .catch(
          (e) => live && setOriginalError(e instanceof Error && e.message ? e.message : "Original nicht verfügbar"),
        );
    }
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [doc, docId, audioName]);

  const download = async () => {
    if (original) {
      saveBlob(original.blob, original.filename || doc?.filename || "download", 10_000);
      return;
    }
    if (audioUrl) {
      try {
        const res = await fetch(audioUrl);
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        saveBlob(await res.blob(), audioName || "recording.wav", 10_000);
      } catch {
        window.open(audioUrl, "_blank");
      }
    }
  };

  let content: React.ReactNode = null;
  if (error) content = <Notice text={error} />;
  else if (doc) {
    const v = viewerDecision(doc, {
      original,
      originalFailed: originalError !== null,
      audioUrl,
      audioFailed: audioError !== null,
    });
    if (v.messageView) content = v.kind === "mail" ? <EmailView doc={doc} /> : <ChatView doc={doc} />;
    else if (v.textView) {
      content = (
        <div data-testid="viewer-text">
          {v.textForType && (
            <div
              className="flex items-center gap-3 border-b border-white/10 px-5 py-2 text-xs text-zinc-300"
              data-testid="viewer-text-bar"
            >
              <span className="flex-1">
                Dieser Dateityp lässt sich nicht direkt anzeigen — hier der extrahierte Text.
              </span>
              <button
                type="button"
                onClick={() => void download()}
                className="inline-flex items-center gap-1 rounded-full bg-white/10 px-3 py-1 hover:bg-white/20"
              >
                <Download size={12} />
                Original
              </button>
            </div>
          )}
          <PreviewMarkdown text={doc.content ?? ""} className="p-6" />
        </div>
      );
    } else if (v.audioName) {
      if (audioError) content = <Notice text={audioError} />;
      else if (!audioUrl) content = <Spinner text="Lade Aufnahme…" />;
      else {
        content = (
          <div className="flex flex-col items-center gap-4 p-10" data-testid="viewer-audio">
            <FileAudio size={40} className="text-zinc-300" />
            <div className="text-sm text-zinc-200">{doc.filename || v.audioName}</div>
            <audio controls preload="metadata" src={audioUrl} className="w-full max-w-xl" />
          </div>
        );
      }
    } else if (!v.settled) content = <Spinner text="Lade…" />;
    else if (originalError) content = <Notice text={originalError} />;
    else if (original && v.pdf) {
      content = (
        <iframe
          src={original.url}
          title={original.filename || "Original"}
          className="h-full w-full flex-1 border-0"
          data-testid="viewer-pdf"
        />
      );
    } else if (original && v.image) {
      content = (
        <div className="flex flex-1 items-center justify-center p-4">
          <img
            src={original.url}
            alt={original.filename || "Original"}
            className="max-h-full max-w-full object-contain"
            data-testid="viewer-image"
          />
        </div>
      );
    }
  }

  return (
    <main
      className="flex h-screen flex-col overflow-auto bg-zinc-900/80 text-zinc-100 backdrop-blur-xl"
      data-testid="viewer-page"
      data-page="viewer"
    >
      {content}
    </main>
  );
}
