// A PDF rendered page by page with pdf.js, loaded on first use. Fonts are never compiled
// through eval, so a crafted PDF cannot run script in the page.
import { useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";

type PdfJs = typeof import("pdfjs-dist");

let pdfjsPromise: Promise<PdfJs> | null = null;

/** pdf.js with its worker from the page's own assets, loaded once. */
export function loadPdfJs(): Promise<PdfJs> {
  pdfjsPromise ??= Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.min.mjs?url")])
    .then(([lib, worker]) => {
      lib.GlobalWorkerOptions.workerSrc = worker.default;
      return lib;
    })
    .catch((e) => {
      pdfjsPromise = null;
      throw e;
    });
  return pdfjsPromise;
}

export function PdfJsView({ url, className = "", onError }: { url: string; className?: string; onError?: (e: unknown) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [rendering, setRendering] = useState(true);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  useEffect(() => {
    let live = true;
    let destroy: (() => void) | null = null;
    setRendering(true);
    (async () => {
      const pdfjs = await loadPdfJs();
      const task = pdfjs.getDocument({ url, isEvalSupported: false, enableXfa: false });
      destroy = () => void task.destroy();
      const pdf = await task.promise;
      const el = box.current;
      if (!live || !el) return;
      el.replaceChildren();
      const width = Math.max(el.clientWidth - 8, 280);
      const ratio = Math.min(window.devicePixelRatio || 1, 2);
      for (let n = 1; n <= pdf.numPages && live; n++) {
        const page = await pdf.getPage(n);
        const base = page.getViewport({ scale: 1 });
        const viewport = page.getViewport({ scale: (width / base.width) * ratio });
        const canvas = document.createElement("canvas");
        canvas.width = Math.floor(viewport.width);
        canvas.height = Math.floor(viewport.height);
        canvas.style.width = `${width}px`;
        canvas.className = "mx-auto block rounded bg-white shadow";
        canvas.dataset.page = String(n);
        const ctx = canvas.getContext("2d");
        if (!ctx) throw new Error("canvas unavailable");
        el.appendChild(canvas);
        await page.render({ canvasContext: ctx, canvas, viewport }).promise;
        if (n === 1 && live) setRendering(false);
      }
      if (live) setRendering(false);
    })().catch((e) => {
      if (!live) return;
      console.warn("[PdfJsView] render failed:", e);
      setRendering(false);
      onErrorRef.current?.(e);
    });
    return () => {
      live = false;
      destroy?.();
    };
  }, [url]);

  return (
    <div className={className} data-testid="pdf-view" data-rendered={rendering ? undefined : ""}>
      {rendering && (
        <div className="flex items-center justify-center gap-2 p-6 text-sm text-zinc-400">
          <Loader2 size={14} className="animate-spin" /> PDF wird gerendert…
        </div>
      )}
      <div ref={box} className="flex flex-col gap-3" />
    </div>
  );
}
