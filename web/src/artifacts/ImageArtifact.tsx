import { useEffect, useRef, useState } from "react";
import { fetchDocumentOriginal } from "../preview/api";
import { openLightbox } from "../workspace/Lightbox";
import { DotWave } from "./DotWave";
import { useObjectUrl } from "../lib/useObjectUrl";

/** A generated image of an answer; a click opens it in the lightbox. */
export function ImageArtifact({ docId }: { docId: number }) {
  const [blob, setBlob] = useState<Blob | null>(null);
  const [failed, setFailed] = useState(false);
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const [placeholderGone, setPlaceholderGone] = useState(false);
  const box = useRef<HTMLButtonElement>(null);
  const url = useObjectUrl(blob);

  useEffect(() => {
    let live = true;
    setBlob(null);
    setFailed(false);
    setSize(null);
    setPlaceholderGone(false);
    fetchDocumentOriginal(docId)
      .then((r) => live && setBlob(r.blob))
      .catch(() => live && setFailed(true));
    return () => {
      live = false;
    };
  }, [docId]);

  useEffect(() => {
    if (!size) return;
    const t = setTimeout(() => setPlaceholderGone(true), 600);
    return () => clearTimeout(t);
  }, [size]);

  if (failed) {
    return (
      <div className="my-2 rounded-xl border border-red-300 bg-red-50 px-3 py-2 text-[13px] text-red-700 dark:bg-red-950 dark:text-red-200">
        Bild konnte nicht geladen werden.
      </div>
    );
  }
  const container = box.current?.parentElement?.clientWidth ?? 760;
  let w = 328;
  let h = 160;
  if (size) {
    h = Math.min(size.h, 400);
    w = (size.w * h) / size.h;
    if (w > container) {
      h = (h * container) / w;
      w = container;
    }
  }
  return (
    <div className="my-2">
      {!size && <div className="mb-2 text-[13px] text-muted">Bild wird erstellt…</div>}
      <button
        ref={box}
        type="button"
        title="Bild öffnen"
        onClick={() => url && openLightbox(url, `Bild ${docId}`)}
        className="relative block overflow-hidden rounded-xl"
        style={{ width: w, height: h }}
        data-testid="image-artifact"
      >
        {!placeholderGone && (
          <div className="absolute inset-0 transition-opacity duration-500" style={{ opacity: size ? 0 : 1 }}>
            <DotWave fill />
          </div>
        )}
        {url && (
          <img
            src={url}
            alt={`Bild ${docId}`}
            onLoad={(e) => setSize({ w: e.currentTarget.naturalWidth || 1, h: e.currentTarget.naturalHeight || 1 })}
            className="h-full w-full object-contain transition-opacity duration-500"
            style={{ opacity: size ? 1 : 0 }}
          />
        )}
      </button>
    </div>
  );
}
