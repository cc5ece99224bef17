// The document preview dialog of the main window, opened by the "preview-doc" page event.
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { AnimatePresence, motion } from "motion/react";
import { Download, X } from "lucide-react";
import { openExternal } from "../lib/api/links";
import type { RawDocument } from "./documentKind";
import { SourcePreview } from "./SourcePreview";
import { onPageEvent } from "../shell/pageEvents";
import { useT } from "../i18n/I18nProvider";
import { DialogFocus } from "../lib/DialogFocus";
import { withoutBidiControls } from "../lib/untrusted/bidi";

const CONTENT_DELAY_MS = 320;

interface Opened {
  docId: number;
  highlight: string | null;
  /** Offset of the click from the window's centre, where the dialog grows from. */
  from: { x: number; y: number };
  key: number;
}

export function PreviewOverlay() {
  const tr = useT();
  const [opened, setOpened] = useState<Opened | null>(null);
  const [meta, setMeta] = useState<{ filename?: string; rawUrl?: string }>({});
  const [mounted, setMounted] = useState(false);
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const close = useCallback(() => setOpened(null), []);

  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      pointer.current = { x: e.clientX, y: e.clientY };
    };
    const onPreview = (detail: unknown) => {
      // Raised by scripts too: the detail is checked.
      const d = detail as { docId?: unknown; highlight?: unknown } | null;
      if (!d || typeof d.docId !== "number" || !Number.isFinite(d.docId)) return;
      const p = pointer.current ?? { x: window.innerWidth / 2, y: window.innerHeight / 2 };
      const h = typeof d.highlight === "string" ? d.highlight.trim() : "";
      setMounted(false);
      setMeta({});
      setOpened({
        docId: d.docId,
        highlight: h || null,
        from: { x: p.x - window.innerWidth / 2, y: p.y - window.innerHeight / 2 },
        key: Date.now(),
      });
    };
    document.addEventListener("pointerdown", onDown, true);
    const offPreview = onPageEvent("preview-doc", onPreview);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      offPreview();
    };
  }, []);

  useEffect(() => {
    if (!opened) return;
    const timer = setTimeout(() => setMounted(true), CONTENT_DELAY_MS);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [opened, close]);

  const onLoaded = useCallback(
    (doc: RawDocument) => setMeta({ filename: withoutBidiControls(doc.filename) ?? undefined, rawUrl: doc.raw_url }),
    [],
  );

  const from = opened?.from ?? { x: 0, y: 0 };
  return createPortal(
    <AnimatePresence>
      {opened && (
        <div
          className="fixed inset-0 z-[70] flex items-center justify-center p-4"
          key="preview"
          data-testid="preview-overlay"
        >
          <motion.div
            className="absolute inset-0 bg-black/50"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.15 }}
            onClick={close}
            data-testid="preview-backdrop"
          />
          <DialogFocus>
            <motion.div
              key={opened.key}
              role="dialog"
              aria-modal="true"
              aria-label={meta.filename || tr("a11y.preview")}
              tabIndex={-1}
              className="relative flex h-[80vh] w-full max-w-[672px] flex-col overflow-hidden rounded-2xl bg-zinc-900 text-zinc-100 shadow-2xl"
              initial={{ opacity: 0, scale: 0.32, x: from.x, y: from.y }}
              animate={{ opacity: 1, scale: 1, x: 0, y: 0 }}
              exit={{ opacity: 0, scale: 0.45, x: from.x * 0.6, y: from.y * 0.6 }}
              transition={{ type: "spring", stiffness: 300, damping: 30 }}
              onAnimationComplete={() => setMounted(true)}
            >
              <header className="flex h-12 shrink-0 items-center gap-2 border-b border-white/10 px-4">
                <span className="min-w-0 flex-1 truncate text-sm font-medium" data-testid="preview-title">
                  {meta.filename ?? ""}
                </span>
                {meta.rawUrl && (
                  <button
                    type="button"
                    aria-label={tr("a11y.downloadOriginal")}
                    title={tr("a11y.downloadOriginal")}
                    onClick={() => void openExternal(meta.rawUrl as string)}
                    className="flex h-8 w-8 items-center justify-center rounded-full text-zinc-400 hover:bg-white/10 hover:text-white"
                  >
                    <Download size={16} />
                  </button>
                )}
                <button
                  type="button"
                  aria-label={tr("common.close")}
                  title={tr("common.close")}
                  onClick={close}
                  data-testid="preview-close"
                  className="flex h-8 w-8 items-center justify-center rounded-full text-zinc-400 hover:bg-white/10 hover:text-white"
                >
                  <X size={16} />
                </button>
              </header>
              <div className="min-h-0 flex-1 overflow-y-auto">
                {mounted && <SourcePreview docId={opened.docId} highlight={opened.highlight} onLoaded={onLoaded} />}
              </div>
            </motion.div>
          </DialogFocus>
        </div>
      )}
    </AnimatePresence>,
    document.body,
  );
}
