// Toasts are shown through window events so any code can raise one without
// holding the host; the one mounted ToastHost draws them.
import { t } from "../i18n/I18nDictionary";
import { emitPageEvent, pageEventType } from "../shell/pageEvents";

export type ToastKind = "success" | "info" | "loading" | "prompt";

export interface ToastAction {
  label: string;
  variant: "primary" | "secondary";
  onClick: () => void | Promise<void>;
}

export interface Toast {
  kind: ToastKind;
  text: string;
  body?: string;
  tag?: string;
  actions?: ToastAction[];
  /** A determinate progress 0..100, drawn as a bar under the text. */
  progress?: number;
  /**
   * Shown only while no other toast is up: a progress report never pushes a warning or a
   * question away. Another toast with the same tag is updated in place.
   */
  passive?: boolean;
}

/** The window event a shown toast travels as (for scripts and tests that follow toasts). */
export const TOAST_EVENT = pageEventType("toast");

export function showToast(toast: Toast, durationMs = 3600): void {
  emitPageEvent("toast", { toast, durationMs });
}

export function hideToast(tag?: string): void {
  emitPageEvent("toast:hide", { tag });
}

export function showRecordingPrompt(opts: {
  title?: string;
  body?: string;
  onAccept: () => void | Promise<void>;
  onDecline: () => void | Promise<void>;
}): void {
  showToast({
    kind: "prompt",
    tag: "recording-prompt",
    text: opts.title ?? t("toast.recPrompt.titleDefault"),
    body: opts.body ?? t("toast.recPrompt.body"),
    actions: [
      { label: t("toast.recPrompt.accept"), variant: "primary", onClick: opts.onAccept },
      { label: t("common.notNow"), variant: "secondary", onClick: opts.onDecline },
    ],
  });
}
