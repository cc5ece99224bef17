import { ExternalLink, Forward, Loader2, Mail, Paperclip, Reply, ReplyAll } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useLocale, useT } from "../i18n/I18nProvider";
import { fetchMailThread, fetchMailThreadLive, fetchMailThreadLocal } from "./api";
import { openExternal } from "../lib/api";
import {
  addressList,
  conversationKey,
  formatMailTime,
  formatSize,
  isOutbound,
  threadCache,
  type MailItem,
  type MailMode,
  type ThreadMessage,
} from "./";
import { HtmlMailBody, PlainMailBody } from "./MailBody";
import { ErrorBoundary } from "../lib/ErrorBoundary";
import { ReplyBox, type ReplyRequest } from "./ReplyBox";
import { SenderAvatar } from "./SenderAvatar";
import { withoutBidiControls } from "../lib/untrusted/bidi";

export interface NewestMessage {
  sender_name: string | null;
  sender_email: string | null;
  snippet: string | null;
  ts: number | null;
  direction: string | null;
}

export interface MailThreadViewProps {
  item: MailItem;
  focusedId: string | null;
  back?: ReactNode;
  nav?: ReactNode;
  onReplied?: (text: string) => void;
  onSynced?: (entryId: string, newest: NewestMessage) => void;
}

export const canAnswer = (m: MailItem) => String(m.source_kind ?? "").toLowerCase() === "outlook" && !!m.graph_id;

const SOURCE_NAMES: Record<string, string> = { outlook: "Outlook", teams: "Teams", slack: "Slack" };
const sourceName = (k?: string) => SOURCE_NAMES[String(k ?? "").toLowerCase()] ?? "der Quelle";

/** The key under which loading a message's remote content is remembered. */
const remoteKeyOf = (m: ThreadMessage) =>
  m.graph_id ?? (m.doc_id !== null && m.doc_id !== undefined ? "doc:" + m.doc_id : null);

function newestOf(msgs: ThreadMessage[]): NewestMessage {
  const m = msgs[msgs.length - 1];
  const snippet = String(m.body ?? "")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 160);
  const ts =
    typeof m.ts === "number"
      ? m.ts
      : typeof m.ts === "string"
        ? Number.isFinite(Date.parse(m.ts))
          ? Date.parse(m.ts)
          : null
        : null;
  return {
    sender_name: m.sender_name ?? null,
    sender_email: m.sender_email ?? null,
    snippet: snippet || null,
    ts,
    direction: m.direction ?? null,
  };
}

export function MailThreadView({ item, focusedId, back, nav, onReplied, onSynced }: MailThreadViewProps) {
  const key = conversationKey(item);
  const [thread, setThreadState] = useState<ThreadMessage[] | null>(() =>
    key ? (threadCache.get(key) ?? null) : null,
  );
  const [loading, setLoading] = useState(false);
  const [request, setRequest] = useState<ReplyRequest | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const syncRef = useRef(onSynced);
  syncRef.current = onSynced;

  const setThread = useCallback(
    (msgs: ThreadMessage[] | null) => {
      setThreadState(msgs);
      if (msgs && key) threadCache.set(key, msgs);
    },
    [key],
  );

  useEffect(() => {
    let live = true;
    setRequest(null);
    if (!key) {
      setThreadState(null);
      setLoading(false);
      return;
    }
    const cached = threadCache.get(key) ?? null;
    setThreadState(cached);
    setLoading(!cached);
    const show = (msgs: ThreadMessage[]) => {
      if (!live) return;
      setThread(msgs);
      setLoading(false);
    };
    (async () => {
      try {
        if (item.graph_id) {
          const local = await fetchMailThreadLocal(item.graph_id);
          if (!live) return;
          if (local.length) {
            show(local);
            const fresh = await fetchMailThreadLive(item.graph_id);
            if (fresh.length) show(fresh);
          } else {
            const fresh = await fetchMailThreadLive(item.graph_id);
            if (fresh.length || !cached) show(fresh);
            else if (live) setLoading(false);
          }
        } else {
          const msgs = await fetchMailThread(item.doc_id as number);
          if (msgs.length || !cached) show(msgs);
          else if (live) setLoading(false);
        }
      } catch {
        if (live && !cached) {
          setThreadState(null);
          setLoading(false);
        }
      }
    })();
    return () => {
      live = false;
    };
  }, [key, item.graph_id, item.doc_id, setThread]);

  useEffect(() => {
    if (thread && thread.length) syncRef.current?.(item.id, newestOf(thread));
  }, [thread, item.id]);

  useEffect(() => {
    if (!focusedId || !scroller.current) return;
    const cards = Array.from(scroller.current.querySelectorAll<HTMLElement>("[data-msg-gid]"));
    cards.find((c) => c.dataset.msgGid === focusedId)?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  }, [focusedId, thread]);

  const answerable = canAnswer(item);
  const openReply = (mode: MailMode, gid: string | null) =>
    setRequest((r) => ({ mode, gid, nonce: (r?.nonce ?? 0) + 1 }));
  const sender = withoutBidiControls(item.sender_name || item.sender_email || "Unbekannt");
  const permalinkButton = (big: boolean) =>
    item.permalink ? (
      <button
        type="button"
        onClick={() => openExternal(item.permalink as string)}
        className={`inline-flex items-center gap-1.5 rounded-full border border-border hover:bg-surface-2 ${big ? "px-4 py-2 text-sm" : "px-2.5 py-1 text-xs"}`}
      >
        <ExternalLink size={big ? 15 : 12} />
        {"In " + sourceName(item.source_kind) + " öffnen"}
      </button>
    ) : null;

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="mail-thread">
      <header className="flex items-center gap-3 border-b border-border px-5 py-3">
        {back}
        <SenderAvatar name={sender} size={44} />
        <div className="min-w-0 flex-1">
          <h3 className="truncate text-base font-semibold" data-testid="thread-subject">
            {item.subject || item.label}
          </h3>
          <div className="flex items-center gap-1 truncate text-xs text-muted">
            <Mail size={12} />
            {sender}
            {item.sender_email ? " · " + item.sender_email : ""}
          </div>
        </div>
        {nav}
      </header>
      <div ref={scroller} className="min-h-0 flex-1 space-y-3 overflow-y-auto px-5 py-4">
        {loading && !thread ? (
          <div className="flex items-center gap-2 text-sm text-muted">
            <Loader2 size={14} className="animate-spin" />
            <ThreadLoading />
          </div>
        ) : !thread || thread.length === 0 ? (
          <div className="text-sm text-muted" data-testid="thread-fallback">
            {item.snippet ? (
              <>
                <p className="mb-2">{item.snippet}</p>
                <p>Verlauf konnte nicht geladen werden — in Outlook öffnen.</p>
              </>
            ) : (
              <p>Kein Verlauf verfügbar — in der Quelle öffnen.</p>
            )}
          </div>
        ) : (
          <ThreadMessages thread={thread} answerable={answerable} onReply={openReply} />
        )}
      </div>
      <footer className="border-t border-border px-5 py-3">
        {answerable ? (
          <div className="space-y-2">
            <ReplyBox
              key={item.id}
              item={item}
              thread={thread}
              request={request}
              showThread={setThread}
              onReplied={onReplied}
              scrollTop={() => scroller.current?.scrollTo?.({ top: 0, behavior: "smooth" })}
            />
            {permalinkButton(false)}
          </div>
        ) : (
          permalinkButton(true)
        )}
      </footer>
    </div>
  );
}

function ThreadLoading() {
  const tr = useT();
  return <span>{tr("mail.detail.historyLoading")}</span>;
}

function ThreadMessages({
  thread,
  answerable,
  onReply,
}: {
  thread: ThreadMessage[];
  answerable: boolean;
  onReply: (mode: MailMode, gid: string | null) => void;
}) {
  const newestFirst = [...thread].reverse();
  return (
    <>
      {newestFirst.map((m, i) => (
        <MessageCard
          key={(m.graph_id ?? "") + ":" + i}
          m={m}
          newest={i === 0}
          answerable={answerable}
          onReply={onReply}
        />
      ))}
    </>
  );
}

function MessageCard({
  m,
  newest,
  answerable,
  onReply,
}: {
  m: ThreadMessage;
  newest: boolean;
  answerable: boolean;
  onReply: (mode: MailMode, gid: string | null) => void;
}) {
  const tr = useT();
  const locale = useLocale();
  const [allRecipients, setAllRecipients] = useState(false);
  const who = isOutbound(m.direction) ? "Du" : withoutBidiControls(m.sender_name || m.sender_email || "Unbekannt");
  const to = addressList(m.to);
  const cc = addressList(m.cc);
  const bcc = addressList(m.bcc);
  const everyone = [...to, ...cc, ...bcc];
  const first = to[0] ?? cc[0] ?? bcc[0];
  const iconBtn = "rounded-full p-1 text-muted hover:bg-surface-2 hover:text-foreground";
  return (
    <article
      className={`rounded-2xl border border-border p-4 ${newest ? "bg-surface" : "bg-surface-2/60"}`}
      data-msg-gid={m.graph_id ?? ""}
      data-testid="thread-message"
    >
      <div className="flex items-center gap-2 text-sm">
        <span className="w-10 shrink-0 text-xs text-muted">{tr("mail.hdr.from")}</span>
        <span className="min-w-0 flex-1 truncate font-medium">
          {who}
          {m.sender_email && m.sender_email !== who ? (
            <span className="font-normal text-muted"> · {m.sender_email}</span>
          ) : null}
        </span>
        <span className="shrink-0 text-xs text-muted">{formatMailTime(m.ts, locale)}</span>
        {answerable && m.graph_id && (
          <span className="flex shrink-0 items-center">
            <button
              type="button"
              title={tr("mail.action.reply")}
              aria-label={tr("mail.action.reply")}
              className={iconBtn}
              onClick={() => onReply("reply", m.graph_id ?? null)}
            >
              <Reply size={14} />
            </button>
            <button
              type="button"
              title={tr("mail.action.replyAll")}
              aria-label={tr("mail.action.replyAll")}
              className={iconBtn}
              onClick={() => onReply("replyAll", m.graph_id ?? null)}
            >
              <ReplyAll size={14} />
            </button>
            <button
              type="button"
              title={tr("mail.action.forward")}
              aria-label={tr("mail.action.forward")}
              className={iconBtn}
              onClick={() => onReply("forward", m.graph_id ?? null)}
            >
              <Forward size={14} />
            </button>
          </span>
        )}
      </div>
      {first && (
        <div className="mt-0.5 text-xs text-muted">
          {allRecipients ? (
            <button
              type="button"
              className="block text-left"
              title={tr("mail.detail.toggleRecipients")}
              onClick={() => setAllRecipients(false)}
            >
              <div className="flex gap-2">
                <span className="w-10 shrink-0">An</span>
                <span>{to.join(", ")}</span>
              </div>
              {cc.length > 0 && (
                <div className="flex gap-2">
                  <span className="w-10 shrink-0">{tr("mail.hdr.cc")}</span>
                  <span>{cc.join(", ")}</span>
                </div>
              )}
              {bcc.length > 0 && (
                <div className="flex gap-2">
                  <span className="w-10 shrink-0">{tr("mail.hdr.bcc")}</span>
                  <span>{bcc.join(", ")}</span>
                </div>
              )}
            </button>
          ) : (
            <div className="flex gap-2">
              <span className="w-10 shrink-0">An</span>
              {everyone.length > 1 ? (
                <button
                  type="button"
                  title={tr("mail.detail.toggleRecipients")}
                  onClick={() => setAllRecipients(true)}
                  className="hover:text-foreground"
                >
                  {first} +{everyone.length - 1}
                </button>
              ) : (
                <span>{first}</span>
              )}
            </div>
          )}
        </div>
      )}
      {m.subject && (
        <div className="mt-0.5 flex gap-2 text-xs text-muted">
          <span className="w-10 shrink-0">{tr("mail.hdr.subject")}</span>
          <span className="truncate">{m.subject}</span>
        </div>
      )}
      <div className="mt-3">
        {/* A body that fails to draw shows as broken; the thread and the other bodies stay. */}
        <ErrorBoundary scope="item" name="mail body" retryKey={m.body_html ?? m.body}>
          {m.body_html ? (
            <HtmlMailBody html={m.body_html} muted={!newest} remoteKey={remoteKeyOf(m)} />
          ) : (
            <PlainMailBody text={m.body ?? ""} muted={!newest} remoteKey={remoteKeyOf(m)} />
          )}
        </ErrorBoundary>
      </div>
      {m.attachments && m.attachments.length > 0 && (
        <div className="mt-3 flex flex-wrap gap-1.5">
          {m.attachments.map((a, i) =>
            a.url ? (
              <button
                key={i}
                type="button"
                title={"„" + withoutBidiControls(a.name) + '" öffnen'}
                onClick={() => openExternal(a.url as string)}
                className="inline-flex items-center gap-1 rounded-full bg-surface-2 px-2 py-0.5 text-xs hover:bg-surface-3"
              >
                <Paperclip size={12} /> <bdi>{withoutBidiControls(a.name)}</bdi>{" "}
                <span className="text-muted-2">{formatSize(a.size)}</span>
              </button>
            ) : (
              <span key={i} className="inline-flex items-center gap-1 rounded-full bg-surface-2 px-2 py-0.5 text-xs">
                <Paperclip size={12} /> <bdi>{withoutBidiControls(a.name)}</bdi>{" "}
                <span className="text-muted-2">{formatSize(a.size)}</span>
              </span>
            ),
          )}
        </div>
      )}
    </article>
  );
}
