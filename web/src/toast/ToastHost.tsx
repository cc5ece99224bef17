import { useCallback, useEffect, useRef, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { Bell, Check, Loader2, MessagesSquare, Sparkles, X } from "lucide-react";
import type { Toast, ToastAction } from "./toast";
import { useT } from "../i18n/I18nProvider";
import { onPageEvent } from "../shell/pageEvents";
import { ProgressBar } from "../lib/ProgressBar";

const motionProps = {
  initial: { opacity: 0, scale: 0.95, y: -6 },
  animate: { opacity: 1, scale: 1, y: 0 },
  exit: { opacity: 0, scale: 0.95, y: -6 },
  transition: { type: "spring", stiffness: 420, damping: 32 },
} as const;

function CloseButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onClick}
      className="rounded-full p-1 text-muted-2 hover:bg-surface-2 hover:text-foreground"
    >
      <X size={14} />
    </button>
  );
}

interface Shown {
  toast: Toast;
  id: number;
}

/**
 * Draws the current toast at the top right, below the workspace's header bar (a prompt stays until
 * it is answered, and the bar's controls stay within reach beside it); a new toast replaces the old one.
 */
export function ToastHost() {
  const tr = useT();
  const [shown, setShown] = useState<Shown | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const current = useRef<Shown | null>(null);
  const seq = useRef(0);

  const clearTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const remove = useCallback(() => {
    clearTimer();
    current.current = null;
    setShown(null);
  }, []);

  useEffect(() => {
    const offShow = onPageEvent("toast", (shown) => {
      const detail = shown as { toast: Toast; durationMs?: number } | undefined;
      if (!detail?.toast) return;
      const cur = current.current;
      const sameTag = cur !== null && detail.toast.tag !== undefined && cur.toast.tag === detail.toast.tag;
      if (detail.toast.passive && cur !== null && !sameTag) return;
      clearTimer();
      // A passive toast updating itself keeps its place (no new entrance).
      const next = { toast: detail.toast, id: detail.toast.passive && sameTag ? cur!.id : ++seq.current };
      current.current = next;
      setShown(next);
      if (detail.toast.kind !== "loading" && detail.toast.kind !== "prompt") {
        timer.current = setTimeout(remove, detail.durationMs ?? 3600);
      }
    });
    const offHide = onPageEvent("toast:hide", (hidden) => {
      const tag = (hidden as { tag?: string } | undefined)?.tag;
      const cur = current.current;
      if (!cur) return;
      if (tag === undefined || tag === null || tag === cur.toast.tag) remove();
    });
    return () => {
      offShow();
      offHide();
      clearTimer();
    };
  }, [remove]);

  /** Removes the toast only while it is still the one shown (a later toast stays). */
  const removeIfCurrent = (id: number) => {
    if (current.current?.id === id) remove();
  };

  const runAction = async (a: ToastAction, id: number) => {
    try {
      await a.onClick();
    } catch {
      /* the prompt closes either way */
    } finally {
      removeIfCurrent(id);
    }
  };

  const toast = shown?.toast;
  return (
    <div
      className="pointer-events-none fixed right-4 top-14 z-[1000] flex flex-col items-end"
      aria-live="polite"
      data-testid="toast-host"
      data-current={toast ? toast.text : ""}
    >
      <AnimatePresence>
        {toast && toast.kind === "prompt" ? (
          <motion.div
            key={shown!.id}
            role="alertdialog"
            data-testid="toast"
            data-kind={toast.kind}
            {...motionProps}
            className="pointer-events-auto w-[340px] max-w-[calc(100vw-2rem)] rounded-2xl border border-border bg-white/95 p-4 shadow-xl backdrop-blur"
          >
            <div className="flex items-start gap-3">
              <span className="mt-0.5 flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-accent-soft text-accent">
                <Bell size={16} />
              </span>
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-2">
                  <p className="text-sm font-semibold text-foreground" data-testid="toast-text">
                    {toast.text}
                  </p>
                  <span className="rounded-full bg-surface-2 px-1.5 py-0.5 text-muted">
                    <MessagesSquare size={12} />
                  </span>
                </div>
                {toast.body ? (
                  <p
                    className="mt-0.5 select-text text-xs text-muted [overflow-wrap:anywhere]"
                    data-testid="toast-body"
                  >
                    {toast.body}
                  </p>
                ) : null}
              </div>
              <CloseButton label={tr("common.close")} onClick={remove} />
            </div>
            {toast.actions?.length ? (
              <div className="mt-3 flex gap-2">
                {toast.actions.map((a, i) => (
                  <button
                    key={i}
                    type="button"
                    onClick={() => void runAction(a, shown!.id)}
                    className={
                      a.variant === "primary"
                        ? "flex-1 rounded-full bg-foreground px-3 py-1.5 text-xs font-medium text-white hover:opacity-90"
                        : "flex-1 rounded-full bg-surface-2/70 px-3 py-1.5 text-xs font-medium text-foreground hover:bg-surface-3"
                    }
                  >
                    {a.label}
                  </button>
                ))}
              </div>
            ) : null}
          </motion.div>
        ) : toast ? (
          <motion.div
            key={shown!.id}
            role="status"
            data-testid="toast"
            data-kind={toast.kind}
            {...motionProps}
            className="pointer-events-auto flex max-w-[23rem] items-center gap-3 rounded-full border border-border bg-white/95 py-2 pl-2 pr-3 shadow-lg backdrop-blur"
          >
            <span
              className={`flex shrink-0 items-center justify-center rounded-full bg-surface-2 text-foreground ${
                toast.body ? "h-9 w-9" : "h-7 w-7"
              }`}
            >
              {toast.kind === "loading" ? (
                <Loader2 size={toast.body ? 18 : 14} className="animate-spin" />
              ) : toast.kind === "success" ? (
                <Check size={toast.body ? 18 : 14} />
              ) : (
                <Sparkles size={toast.body ? 18 : 14} />
              )}
            </span>
            <div className="min-w-0 flex-1">
              <p className="truncate text-sm font-semibold text-foreground" data-testid="toast-text">
                {toast.text}
              </p>
              {toast.body ? <p className="truncate text-xs text-muted">{toast.body}</p> : null}
              {typeof toast.progress === "number" ? (
                <ProgressBar
                  value={toast.progress}
                  label={toast.text}
                  className="mt-1 w-48 max-w-full"
                  testId="toast-progress"
                />
              ) : null}
            </div>
            <CloseButton label={tr("common.close")} onClick={remove} />
          </motion.div>
        ) : null}
      </AnimatePresence>
    </div>
  );
}
