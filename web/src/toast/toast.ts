// Toasts are shown through window events so any code can raise one without
// holding the host; the one mounted ToastHost draws them.
import { t } from "../i18n/I18nDictionary";
import type { Toast } from "../shell/contract";
import { emitPageEvent, pageEventType } from "../shell/pageEvents";

export type { Toast, ToastAction, ToastKind } from "../shell/contract";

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
