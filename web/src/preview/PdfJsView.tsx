// A PDF rendered page by page with pdf.js, loaded on first use. Pages are drawn as they come into
// view and only a few keep their canvas at a time, so a long document costs the memory of a few
// pages. Fonts are never compiled through eval, so a crafted PDF cannot run script in the page.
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

/** Pages that hold a drawn canvas at most at once; pages far from the view give theirs back. */
export const MAX_DRAWN_PAGES = 6;
/** How far ahead of the view pages are drawn. */
const AHEAD = "800px 0px";

/** The nearest ancestor that scrolls, so that drawing ahead is measured against it. */
function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === "auto" || y === "scroll") return p;
  }
  return null;
}

type PdfDoc = Awaited<ReturnType<PdfJs["getDocument"]>["promise"]>;

/**
 * Draws the pages of an open document into their slots as they come near the view, one at a
 * time, and keeps at most `MAX_DRAWN_PAGES` canvases: the drawn page farthest from the view gives
 * its canvas back (its slot keeps its height). Without an intersection observer the first pages
 * are drawn.
 */
function drawPagesInView(
  pdf: PdfDoc,
  el: HTMLElement,
  size: { width: number; ratio: number; estimate: number },
  hooks: { live: () => boolean; firstDrawn: () => void; failed: (e: unknown) => void },
): () => void {
  const { width, ratio, estimate } = size;
  const slots: HTMLDivElement[] = [];
  const drawn = new Map<number, HTMLCanvasElement>();
  const near = new Set<number>();
  let waiting: number[] = [];
  let busy = false;

  const release = (n: number) => {
    const canvas = drawn.get(n);
    if (!canvas) return;
    slots[n - 1].style.height = `${slots[n - 1].offsetHeight || estimate}px`;
    canvas.width = 0;
    canvas.height = 0;
    canvas.remove();
    drawn.delete(n);
  };

  const bound = () => {
    const middle = near.size > 0 ? [...near].reduce((a, b) => a + b, 0) / near.size : 1;
    while (drawn.size > MAX_DRAWN_PAGES) {
      const far = [...drawn.keys()]
        .filter((k) => !near.has(k))
        .sort((a, b) => Math.abs(b - middle) - Math.abs(a - middle))[0];
      if (far === undefined) break;
      release(far);
    }
  };

  const draw = async (n: number) => {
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
    const slot = slots[n - 1];
    slot.style.height = "";
    slot.replaceChildren(canvas);
    drawn.set(n, canvas);
    await page.render({ canvasContext: ctx, canvas, viewport }).promise;
    page.cleanup();
  };

  const pump = async () => {
    if (busy) return;
    busy = true;
    try {
      while (hooks.live() && waiting.length > 0) {
        const n = waiting.shift()!;
        if (!near.has(n) || drawn.has(n)) continue;
        await draw(n);
        if (!hooks.live()) return;
        hooks.firstDrawn();
        bound();
      }
    } finally {
      busy = false;
    }
  };

  const want = (pages: number[]) => {
    for (const n of pages) near.add(n);
    waiting = [...new Set([...waiting, ...pages])].sort((a, b) => a - b);
    pump().catch(hooks.failed);
  };

  for (let n = 1; n <= pdf.numPages; n++) {
    const slot = document.createElement("div");
    slot.className = "mx-auto rounded bg-white/60";
    slot.style.width = `${width}px`;
    slot.style.height = `${estimate}px`;
    slot.dataset.pdfPage = String(n);
    slots.push(slot);
  }
  el.replaceChildren(...slots);

  const releaseAll = () => [...drawn.keys()].forEach(release);
  if (typeof IntersectionObserver === "undefined") {
    want(Array.from({ length: Math.min(pdf.numPages, MAX_DRAWN_PAGES) }, (_, i) => i + 1));
    return releaseAll;
  }
  const observer = new IntersectionObserver(
    (entries) => {
      const coming: number[] = [];
      for (const e of entries) {
        const n = Number((e.target as HTMLElement).dataset.pdfPage);
        if (e.isIntersecting) coming.push(n);
        else near.delete(n);
      }
      want(coming);
    },
    { root: scrollParent(el), rootMargin: AHEAD },
  );
  for (const slot of slots) observer.observe(slot);
  return () => {
    observer.disconnect();
    releaseAll();
  };
}

export function PdfJsView({
  url,
  className = "",
  onError,
}: {
  url: string;
  className?: string;
  onError?: (e: unknown) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [rendering, setRendering] = useState(true);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  useEffect(() => {
    let live = true;
    let destroy: (() => void) | null = null;
    let stopDrawing: (() => void) | null = null;
    setRendering(true);
    const failed = (e: unknown) => {
      if (!live) return;
      console.warn("[PdfJsView] render failed:", e);
      setRendering(false);
      onErrorRef.current?.(e);
    };
    (async () => {
      const pdfjs = await loadPdfJs();
      const task = pdfjs.getDocument({ url, isEvalSupported: false, enableXfa: false });
      destroy = () => void task.destroy();
      const pdf = await task.promise;
      const el = box.current;
      if (!live || !el) return;
      const width = Math.max(el.clientWidth - 8, 280);
      const ratio = Math.min(window.devicePixelRatio || 1, 2);
      const first = (await pdf.getPage(1)).getViewport({ scale: 1 });
      if (!live) return;
      const estimate = Math.round((width * first.height) / first.width);
      stopDrawing = drawPagesInView(
        pdf,
        el,
        { width, ratio, estimate },
        {
          live: () => live,
          firstDrawn: () => setRendering(false),
          failed,
        },
      );
    })().catch(failed);
    return () => {
      live = false;
      stopDrawing?.();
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
