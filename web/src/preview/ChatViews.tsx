// Messenger documents: one message, or the message inside its conversation.
import { useEffect, useRef } from "react";
import { useLocale, useT } from "../i18n/I18nProvider";
import { formatDocTime, initials, type RawDocument } from "./documentKind";
import { PreviewMarkdown } from "./PreviewMarkdown";
import type { ConversationMessage } from "./api";

export type { ConversationMessage };

function Avatar({ name }: { name?: string }) {
  return (
    <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-zinc-700 text-xs font-semibold text-white">
      {initials(name)}
    </span>
  );
}

function Label({ text }: { text?: string }) {
  return text ? <div className="mb-3 text-center text-xs font-medium text-zinc-400">{text}</div> : null;
}

export function ChatView({ doc }: { doc: RawDocument }) {
  const locale = useLocale();
  const m = doc.metadata ?? {};
  const name = m.sender_name || m.sender || "Unbekannt";
  return (
    <div className="p-5" data-testid="chat-view">
      <Label text={m.chat_label} />
      <div className="flex gap-3">
        <Avatar name={m.sender_name || m.sender} />
        <div className="min-w-0 flex-1">
          <div className="text-sm">
            <span className="font-semibold text-white">{name}</span>
            <span className="ml-2 text-xs text-zinc-400">{formatDocTime(m.timestamp, locale)}</span>
          </div>
          <div className="mt-1 rounded-2xl rounded-tl-sm bg-zinc-800 px-3 py-2">
            <PreviewMarkdown text={doc.content ?? ""} />
          </div>
        </div>
      </div>
    </div>
  );
}

export function ChatConversationView({ label, messages }: { label?: string; messages: ConversationMessage[] }) {
  const tr = useT();
  const locale = useLocale();
  const target = useRef<HTMLDivElement>(null);
  useEffect(() => {
    target.current?.scrollIntoView?.({ block: "center" });
  }, []);
  return (
    <div className="flex flex-col gap-3 p-5" data-testid="chat-conversation">
      <Label text={label} />
      {messages.map((msg, i) => {
        const mine = msg.direction === "outbound";
        return (
          <div key={`${msg.doc_id ?? "m"}-${i}`} className={`flex gap-2 ${mine ? "justify-end" : ""}`}>
            {!mine && <Avatar name={msg.author} />}
            <div className={`flex max-w-[80%] flex-col ${mine ? "items-end" : "items-start"}`}>
              <span className="mb-1 text-xs text-zinc-400">
                {!mine && (
                  <span className="mr-2 font-medium text-zinc-300">{msg.author || tr("panels.preview.unknown")}</span>
                )}
                {formatDocTime(msg.timestamp, locale)}
              </span>
              <div
                ref={msg.is_target ? target : undefined}
                data-target={msg.is_target ? "true" : undefined}
                className={`rounded-2xl px-3 py-2 ${mine ? "bg-blue-600 text-white" : "bg-zinc-800"} ${msg.is_target ? "ring-2 ring-amber-400" : ""}`}
              >
                <PreviewMarkdown text={msg.content ?? ""} className={mine ? "text-white" : ""} />
              </div>
            </div>
          </div>
        );
      })}
    </div>
  );
}
