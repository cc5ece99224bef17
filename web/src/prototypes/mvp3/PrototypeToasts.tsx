// Draws the toasts of the prototype page. It listens to the same window events as
// the application's toast host, without that host's language provider, which
// reads stored settings: a prototype touches no storage.
import { useEffect, useRef, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { Check, Sparkles, X } from "lucide-react";
import type { Toast } from "../../toast/toast";
import { onPageEvent } from "../../shell/pageEvents";

export function PrototypeToasts() {
  const [toast, setToast] = useState<(Toast & { id: number }) | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const seq = useRef(0);
  useEffect(() => {
    const onShow = (d: { toast: Toast; durationMs?: number } | undefined) => {
      if (!d?.toast) return;
      if (timer.current) clearTimeout(timer.current);
      setToast({ ...d.toast, id: ++seq.current });
      if (d.toast.kind !== "loading" && d.toast.kind !== "prompt")
        timer.current = setTimeout(() => setToast(null), d.durationMs ?? 3600);
    };
    const onHide = () => {
      if (timer.current) clearTimeout(timer.current);
      setToast(null);
    };
    const offShow = onPageEvent("toast", onShow);
    const offHide = onPageEvent("toast:hide", onHide);
    return () => {
      offShow();
      offHide();
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);
  return (
    <div className="pointer-events-none fixed right-4 top-4 z-50">
      <AnimatePresence>
        {toast && (
          <motion.div
            key={toast.id}
            initial={{ opacity: 0, scale: 0.95, y: -6 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            exit={{ opacity: 0, scale: 0.95, y: -6 }}
            transition={{ type: "spring", stiffness: 420, damping: 32 }}
            className="pointer-events-auto flex max-w-[23rem] items-center gap-2 rounded-full border border-border bg-surface px-3 py-2 text-sm shadow-lg"
            role="status"
            data-testid="proto-toast"
          >
            <span className="flex h-6 w-6 items-center justify-center rounded-full bg-accent-soft text-accent">
              {toast.kind === "success" ? <Check size={13} /> : <Sparkles size={13} />}
            </span>
            <span className="font-semibold">{toast.text}</span>
            <button
              type="button"
              aria-label="Schließen"
              onClick={() => setToast(null)}
              className="rounded-full p-1 text-muted-2 hover:bg-surface-2"
            >
              <X size={13} />
            </button>
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
