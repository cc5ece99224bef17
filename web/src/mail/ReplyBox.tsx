import { ChevronUp, Loader2, Send } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { t } from "../i18n/I18nDictionary";
import { useT } from "../i18n/I18nProvider";
import { fetchMailThread, fetchMailThreadLive, sendMail } from "./api";
import { getUserId } from "../lib/api";
import {
  addressList,
  readReplyDraft,
  replyDraftKey,
  replyHeaders,
  targetMessage,
  writeReplyDraft,
  type MailItem,
  type MailMode,
  type ThreadMessage,
} from "./";
import { hideToast, showToast } from "../toast/toast";
import { AttachButton, AttachmentChips } from "./AttachmentChips";
import { addFiles, type ComposeAttachment } from "./attachments";
import { DraftAssistMenu } from "./DraftAssistMenu";
import { RecipientInput } from "./RecipientInput";
import { useDraftAssist } from "./useDraftAssist";

export interface ReplyRequest {
  mode: MailMode;
  gid: string | null;
  nonce: number;
}

export interface ReplyBoxProps {
  item: MailItem;
  thread: ThreadMessage[] | null;
  request: ReplyRequest | null;
  /** Shows a thread (and caches it); used for the own message and the refetches after sending. */
  showThread: (msgs: ThreadMessage[]) => void;
  onReplied?: (text: string) => void;
  scrollTop: () => void;
}

const SEND_TAG = "mail-send";
const REFETCH_FIRST_MS = 2200;
const REFETCH_NEXT_MS = 2500;
const REFETCH_MAX = 4;

type SendResult = Awaited<ReturnType<typeof sendMail>>;

/**
 * Replies on their way, by draft key. A send outlives the box that started it: a box opened on the
 * same conversation meanwhile waits for it instead of offering the text for a second send.
 */
const sendsInFlight = new Map<string, Promise<SendResult>>();

function modeLabel(mode: MailMode): string {
  return mode === "forward" ? "Weiterleiten" : mode === "replyAll" ? t("mail.action.replyAll") : t("mail.action.reply");
}

export function ReplyBox({ item, thread, request, showThread, onReplied, scrollTop }: ReplyBoxProps) {
  const tr = useT();
  const draftKey = replyDraftKey(item);
  const inFlight = sendsInFlight.get(draftKey);
  const [mode, setMode] = useState<MailMode>("replyAll");
  const [targetId, setTargetId] = useState<string | null>(item.graph_id ?? null);
  const [to, setTo] = useState("");
  const [cc, setCc] = useState("");
  const [bcc, setBcc] = useState("");
  const [subject, setSubject] = useState("");
  const [showHeaders, setShowHeaders] = useState(false);
  const [text, setTextState] = useState(() => readReplyDraft(item));
  const [attachments, setAttachments] = useState<ComposeAttachment[]>([]);
  const [sending, setSending] = useState(inFlight !== undefined);
  const headersSet = useRef(false);
  const textRef = useRef<HTMLTextAreaElement>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const pending = timers.current; // one list for the component's life
    return () => {
      alive.current = false;
      pending.forEach(clearTimeout);
    };
  }, []);

  // Opened while a reply of this conversation is still being sent: its outcome decides the text.
  useEffect(() => {
    if (!inFlight) return;
    void inFlight.then((r) => {
      if (!alive.current) return;
      setSending(false);
      if (r.ok) setTextState("");
    });
    // Only the send that was under way when the box opened.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const setText = (v: string) => {
    setTextState(v);
    writeReplyDraft(item, v);
  };

  const applyHeaders = (m: MailMode, gid: string | null) => {
    const h = replyHeaders(m, targetMessage(thread, gid), item, getUserId());
    setTo(h.to.join(", "));
    setCc(h.cc.join(", "));
    setBcc("");
    setSubject(h.subject);
  };

  // Headers once, when the thread has loaded for the first time.
  useEffect(() => {
    if (headersSet.current || !thread || thread.length === 0) return;
    headersSet.current = true;
    applyHeaders(mode, targetId);
    // Only the thread's first load fills the headers; after that mode and target are the user's.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [thread]);

  useEffect(() => {
    if (!request) return;
    setMode(request.mode);
    setTargetId(request.gid);
    applyHeaders(request.mode, request.gid);
    setShowHeaders(request.mode === "forward");
    const timer = setTimeout(() => textRef.current?.focus(), 60);
    return () => clearTimeout(timer);
    // Once per request (its nonce), not for every new request object of the same request.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [request?.nonce]);

  // The text field grows with its content up to 180 pixels.
  useEffect(() => {
    const el = textRef.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = Math.min(el.scrollHeight, 180) + "px";
  }, [text]);

  const toList = addressList(to);
  const ccList = addressList(cc);
  const messages = thread ?? [];
  const assist = useDraftAssist({
    mode,
    messages,
    to: toList,
    subject,
    text,
    setText,
    field: textRef,
  });

  const reading = attachments.some((a) => a.reading);
  const canSend = !sending && !assist.busy && !reading && (text.trim() !== "" || attachments.length > 0);

  const refetch = (countBefore: number, own: ThreadMessage, attempt: number) => {
    const timer = setTimeout(
      async () => {
        let msgs: ThreadMessage[];
        try {
          msgs = item.graph_id
            ? await fetchMailThreadLive(item.graph_id)
            : await fetchMailThread(item.doc_id as number);
        } catch {
          return;
        }
        if (!alive.current) return;
        if (msgs.length > countBefore) {
          showThread(msgs);
          return;
        }
        if (msgs.length > 0) showThread([...msgs, own]);
        if (attempt < REFETCH_MAX) refetch(countBefore, own, attempt + 1);
      },
      attempt === 1 ? REFETCH_FIRST_MS : REFETCH_NEXT_MS,
    );
    timers.current.push(timer);
  };

  const send = async () => {
    const gid = targetId || item.graph_id;
    if (!gid) return;
    if (reading) {
      showToast({ kind: "info", text: t("mail.toast.attachLoading") });
      return;
    }
    if (toList.length === 0) {
      showToast({ kind: "info", text: t("mail.toast.recipientMissing") });
      return;
    }
    setSending(true);
    showToast({ kind: "loading", tag: SEND_TAG, text: t("mail.toast.sending") }, 60_000);
    const body = text.trim();
    const pending = sendMail({
      graph_id: gid,
      mode,
      body,
      to: toList,
      cc: ccList,
      bcc: addressList(bcc),
      subject: subject.trim() || undefined,
      attachments: attachments.map((a) => ({ name: a.name, content_type: a.content_type, data_base64: a.data_base64 })),
    });
    sendsInFlight.set(draftKey, pending);
    const r = await pending;
    sendsInFlight.delete(draftKey);
    // The outcome is told and the stored draft settled even when the user has left the conversation.
    if (!r.ok) {
      hideToast(SEND_TAG);
      showToast({ kind: "info", text: t("mail.toast.sendFailed"), body: r.error });
      if (alive.current) setSending(false);
      return;
    }
    writeReplyDraft(item, "");
    showToast({ kind: "success", text: t("mail.toast.sent") });
    onReplied?.(body);
    if (!alive.current) return;
    setSending(false);
    const sentAttachments = attachments;
    setText("");
    setAttachments([]);
    const own: ThreadMessage = {
      graph_id: null,
      doc_id: null,
      subject: subject.trim() || null,
      sender_name: "Du",
      sender_email: getUserId(),
      direction: "outbound",
      ts: Date.now(),
      to: toList,
      cc: ccList,
      bcc: addressList(bcc),
      body,
      attachments: sentAttachments.map((a) => ({ name: a.name, size: a.size, content_type: a.content_type })),
    };
    const before = messages.length;
    showThread([...messages, own]);
    scrollTop();
    refetch(before, own, 1);
  };

  const firstTo = toList[0];
  const more = toList.length - 1 + ccList.length;

  return (
    <div className="rounded-2xl border border-border bg-surface p-3 shadow-sm" data-testid="reply-box" data-mode={mode}>
      {showHeaders ? (
        <div className="mb-2 space-y-1 border-b border-border pb-2 text-sm">
          <div className="flex items-center gap-2">
            <span className="w-14 shrink-0 text-xs text-muted">{tr("mail.compose.rowTo")}</span>
            <RecipientInput
              label={tr("mail.compose.rowTo")}
              value={to}
              onChange={setTo}
              placeholder="email@…"
              testId="reply-to"
            />
            <button
              type="button"
              aria-label={tr("mail.compose.collapseHeaders")}
              onClick={() => setShowHeaders(false)}
              className="rounded p-1 hover:bg-surface-2"
            >
              <ChevronUp size={14} />
            </button>
          </div>
          <div className="flex items-center gap-2">
            <span className="w-14 shrink-0 text-xs text-muted">{tr("mail.compose.rowCc")}</span>
            <RecipientInput
              label={tr("mail.compose.rowCc")}
              value={cc}
              onChange={setCc}
              placeholder="—"
              testId="reply-cc"
            />
          </div>
          <div className="flex items-center gap-2">
            <span className="w-14 shrink-0 text-xs text-muted">{tr("mail.compose.rowBcc")}</span>
            <RecipientInput label={tr("mail.compose.rowBcc")} value={bcc} onChange={setBcc} placeholder="—" />
          </div>
          <div className="flex items-center gap-2">
            <span className="w-14 shrink-0 text-xs text-muted">{tr("mail.compose.rowSubject")}</span>
            <input
              aria-label={tr("mail.compose.rowSubject")}
              value={subject}
              onChange={(e) => setSubject(e.target.value)}
              className="min-w-0 flex-1 bg-transparent py-1 outline-none"
              data-testid="reply-subject"
            />
          </div>
        </div>
      ) : (
        <button
          type="button"
          title={tr("mail.compose.editHeaders")}
          onClick={() => setShowHeaders(true)}
          className="mb-1.5 block max-w-full truncate text-left text-xs text-muted hover:text-foreground"
          data-testid="reply-headers"
        >
          <span className="font-medium text-foreground">{modeLabel(mode)}</span>{" "}
          {firstTo ? (
            <>
              an {firstTo}
              {more > 0 ? ` +${more}` : ""}
            </>
          ) : (
            tr("mail.compose.recipientPlaceholder")
          )}
        </button>
      )}
      <div
        className={`-mx-2 rounded-lg bg-surface px-2 py-1 ${assist.busy ? "marlix-border" : ""}`}
        data-testid="reply-editor"
      >
        <textarea
          ref={textRef}
          value={text}
          disabled={assist.busy}
          onChange={(e) => setText(e.target.value)}
          placeholder={assist.busy ? tr("mail.compose.aiReplying") : tr("mail.compose.replyPlaceholder")}
          rows={2}
          className="w-full resize-none bg-transparent text-sm outline-none"
          data-testid="reply-text"
        />
      </div>
      <AttachmentChips list={attachments} onRemove={(id) => setAttachments((l) => l.filter((a) => a.id !== id))} />
      <div className="mt-2 flex items-center gap-2">
        <DraftAssistMenu
          busy={assist.busy}
          hasText={text.trim() !== ""}
          canDraft={messages.length > 0}
          draftLabelKey="mail.compose.draftReply"
          onAction={assist.run}
        />
        <AttachButton onFiles={(files) => addFiles(files, setAttachments)} />
        <button
          type="button"
          disabled={!canSend}
          onClick={() => void send()}
          className="ml-auto inline-flex items-center gap-1.5 rounded-full bg-accent px-3.5 py-1.5 text-sm font-medium text-white disabled:opacity-40"
          data-testid="reply-send"
        >
          {sending ? <Loader2 size={14} className="animate-spin" /> : <Send size={14} />}
          {tr("mail.compose.send")}
        </button>
      </div>
    </div>
  );
}
