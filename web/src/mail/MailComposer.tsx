import { Loader2, Send, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { t } from "../i18n/I18nDictionary";
import { useT } from "../i18n/I18nProvider";
import { sendMail } from "./api";
import {
  addressList,
  CHAT_DRAFT_KEY,
  clearNewDraft,
  NEW_DRAFT_KEY,
  readNewDraft,
  writeNewDraft,
  type MailDraft,
} from "./";
import { hideToast, showToast } from "../toast/toast";
import { AttachButton, AttachmentChips } from "./AttachmentChips";
import { addFiles, type ComposeAttachment } from "./attachments";
import { DraftAssistMenu } from "./DraftAssistMenu";
import { RecipientInput } from "./RecipientInput";
import { useDraftAssist } from "./useDraftAssist";

export interface MailComposerProps {
  onClose: () => void;
  draft?: MailDraft | null;
}

const SEND_TAG = "mail-compose-send";

/** Where the form is kept: the chat's draft has its own place, so the user's own new mail stays. */
function storageOf(draft?: MailDraft | null): { key: string; source?: string } {
  return draft ? { key: CHAT_DRAFT_KEY, source: JSON.stringify(draft) } : { key: NEW_DRAFT_KEY };
}

function initialFields(draft?: MailDraft | null) {
  const place = storageOf(draft);
  const edited = draft ? readNewDraft(place.key, place.source) : null;
  if (edited) return edited;
  const stored = draft ? null : readNewDraft();
  const join = (v?: string[]) => (Array.isArray(v) && v.length ? v.join(", ") : "");
  return {
    to: join(draft?.to) || stored?.to || "",
    cc: join(draft?.cc) || stored?.cc || "",
    bcc: stored?.bcc ?? "",
    subject: draft?.subject ?? stored?.subject ?? "",
    body: draft?.body ?? stored?.body ?? "",
  };
}

/** A new mail, filled from the chat's draft or from the stored unsent one. */
export function MailComposer({ onClose, draft }: MailComposerProps) {
  const tr = useT();
  const [place] = useState(() => storageOf(draft));
  const [f, setF] = useState(() => initialFields(draft));
  const [attachments, setAttachments] = useState<ComposeAttachment[]>([]);
  const [sending, setSending] = useState(false);
  const textRef = useRef<HTMLTextAreaElement>(null);

  const update = (patch: Partial<typeof f>) => {
    setF((prev) => {
      const next = { ...prev, ...patch };
      writeNewDraft(next, place.key, place.source);
      return next;
    });
  };

  useEffect(() => {
    textRef.current?.focus();
  }, []);

  useEffect(() => {
    const el = textRef.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = Math.min(Math.max(el.scrollHeight, 0), 320) + "px";
  }, [f.body]);

  const to = addressList(f.to);
  const assist = useDraftAssist({
    mode: "new",
    messages: [],
    to,
    subject: f.subject,
    text: f.body,
    setText: (body) => update({ body }),
    field: textRef,
  });
  const reading = attachments.some((a) => a.reading);

  const send = async () => {
    if (to.length === 0) return showToast({ kind: "info", text: t("mail.toast.recipientMissing") });
    if (!f.body.trim() && attachments.length === 0) return showToast({ kind: "info", text: t("mail.toast.mailEmpty") });
    if (reading) return showToast({ kind: "info", text: t("mail.toast.attachLoading") });
    setSending(true);
    showToast({ kind: "loading", tag: SEND_TAG, text: t("mail.toast.sending") }, 60_000);
    const r = await sendMail({
      mode: "new",
      body: f.body.trim(),
      to,
      cc: addressList(f.cc),
      bcc: addressList(f.bcc),
      subject: f.subject.trim() || undefined,
      attachments: attachments.map((a) => ({ name: a.name, content_type: a.content_type, data_base64: a.data_base64 })),
    });
    setSending(false);
    if (!r.ok) {
      hideToast(SEND_TAG);
      showToast({ kind: "info", text: t("mail.toast.sendFailed"), body: r.error });
      return;
    }
    clearNewDraft(place.key);
    showToast({ kind: "success", text: t("mail.toast.sent") });
    onClose();
  };

  const row = (label: string, node: React.ReactNode) => (
    <div className="flex items-center gap-2 border-b border-border py-1">
      <span className="w-14 shrink-0 text-xs text-muted">{label}</span>
      {node}
    </div>
  );

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="mail-composer">
      <header className="flex items-center justify-between border-b border-border px-5 py-3">
        <h3 className="text-base font-semibold">{tr("mail.compose.newMail")}</h3>
        <button
          type="button"
          aria-label={tr("mail.compose.discard")}
          onClick={onClose}
          className="rounded-full p-1.5 hover:bg-surface-2"
        >
          <X size={16} />
        </button>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-2">
        {row(
          tr("mail.compose.rowTo"),
          <RecipientInput
            label={tr("mail.compose.rowTo")}
            value={f.to}
            onChange={(v) => update({ to: v })}
            placeholder="email@…"
            testId="compose-to"
          />,
        )}
        {row(
          tr("mail.compose.rowCc"),
          <RecipientInput
            label={tr("mail.compose.rowCc")}
            value={f.cc}
            onChange={(v) => update({ cc: v })}
            placeholder="—"
          />,
        )}
        {row(
          tr("mail.compose.rowBcc"),
          <RecipientInput
            label={tr("mail.compose.rowBcc")}
            value={f.bcc}
            onChange={(v) => update({ bcc: v })}
            placeholder="—"
          />,
        )}
        {row(
          tr("mail.compose.rowSubject"),
          <input
            aria-label={tr("mail.compose.rowSubject")}
            value={f.subject}
            onChange={(e) => update({ subject: e.target.value })}
            placeholder={tr("mail.compose.subjectPlaceholder")}
            className="min-w-0 flex-1 bg-transparent py-1 text-sm outline-none"
            data-testid="compose-subject"
          />,
        )}
        <div className="py-2">
          <AttachmentChips list={attachments} onRemove={(id) => setAttachments((l) => l.filter((a) => a.id !== id))} />
        </div>
        <div
          className={`-mx-2 rounded-lg bg-surface px-2 py-1 ${assist.busy ? "marlix-border" : ""}`}
          data-testid="compose-editor"
        >
          <textarea
            ref={textRef}
            rows={6}
            value={f.body}
            disabled={assist.busy}
            onChange={(e) => update({ body: e.target.value })}
            placeholder={
              assist.busy
                ? "marlix formuliert die Mail …"
                : "Notizen oder Stichpunkte reinwerfen — unten „Mit marlix erledigen“ klicken, fertig ist die Mail …"
            }
            className="w-full resize-none bg-transparent text-sm leading-relaxed outline-none"
            data-testid="compose-body"
          />
        </div>
      </div>
      <footer className="flex items-center gap-2 border-t border-border px-5 py-3">
        <DraftAssistMenu
          busy={assist.busy}
          hasText={f.body.trim() !== ""}
          canDraft={f.body.trim() !== ""}
          draftLabelKey="mail.compose.draftEmail"
          onAction={assist.run}
        />
        <AttachButton onFiles={(files) => addFiles(files, setAttachments)} />
        <button
          type="button"
          disabled={sending || assist.busy}
          onClick={() => void send()}
          className="ml-auto inline-flex items-center gap-1.5 rounded-full bg-accent px-4 py-1.5 text-sm font-medium text-white disabled:opacity-40"
          data-testid="compose-send"
        >
          {sending ? <Loader2 size={14} className="animate-spin" /> : <Send size={14} />}
          {tr("mail.compose.send")}
        </button>
      </footer>
    </div>
  );
}
