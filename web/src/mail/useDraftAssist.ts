import { useEffect, useState, type RefObject } from "react";
import { t } from "../i18n/I18nDictionary";
import { draftReply, type DraftMessage } from "./api";
import type { MailMode, ThreadMessage } from "./";
import { hideToast, showToast } from "../toast/toast";
import type { AssistAction } from "./DraftAssistMenu";

const TAG = "mail-assist";

function asDraftMessage(m: ThreadMessage): DraftMessage {
  return {
    sender_name: m.sender_name ?? null,
    sender_email: m.sender_email ?? null,
    direction: m.direction ?? null,
    subject: m.subject ?? null,
    body: m.body ?? "",
    ts: m.ts === null || m.ts === undefined ? null : String(m.ts),
  };
}

/** Runs an assistant action on the knowledge server and puts a non-empty draft into the text. */
export function useDraftAssist(opts: {
  mode: MailMode;
  messages: ThreadMessage[];
  to: string[];
  subject: string;
  text: string;
  setText: (t: string) => void;
  /** The text field: after an insertion it gets the focus with the caret at the end. */
  field?: RefObject<HTMLTextAreaElement | null>;
}) {
  const [busy, setBusy] = useState(false);
  const [inserted, setInserted] = useState(0);
  const field = opts.field;
  // After the render that enables the field again with the new text: focus, caret at the end.
  useEffect(() => {
    const el = field?.current;
    if (!inserted || !el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [inserted, field]);
  const run = async (action: AssistAction) => {
    if (busy) return;
    setBusy(true);
    const draft = action === "draft";
    showToast(
      { kind: "loading", tag: TAG, text: t(draft ? "mail.toast.aiDrafting" : "mail.toast.aiRevising") },
      60_000,
    );
    const r = await draftReply({
      action,
      mode: opts.mode,
      messages: opts.messages.map(asDraftMessage),
      to: opts.to,
      instructions: opts.text.trim() ? opts.text : undefined,
      subject: opts.subject.trim() ? opts.subject.trim() : undefined,
    });
    setBusy(false);
    hideToast(TAG);
    if (r.ok && r.draft) {
      opts.setText(r.draft);
      showToast({ kind: "success", text: t(draft ? "mail.toast.draftInserted" : "mail.toast.revised") });
      setInserted((n) => n + 1);
    } else {
      showToast({ kind: "info", text: t("mail.toast.aiFailed"), body: r.ok ? undefined : r.error });
    }
  };
  return { busy, run };
}
