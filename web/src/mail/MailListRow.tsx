import { ChevronRight, Mail, MessageSquare, Reply } from "lucide-react";
import { useLocale, useT } from "../i18n/I18nProvider";
import { cleanSnippet, formatMailTime, isOutbound, type MailItem, type ThreadMessage } from "./";
import { withoutBidiControls } from "../lib/untrusted/bidi";

const CHAT_SOURCES = new Set(["teams", "slack", "chat"]);

export interface MailListRowProps {
  item: MailItem;
  selected: boolean;
  unfolded: boolean;
  history: ThreadMessage[] | undefined;
  focusedId: string | null;
  onSelect: (item: MailItem, messageId?: string) => void;
  onToggleFold: (item: MailItem) => void;
  onHover: (item: MailItem) => void;
}

export function MailListRow({
  item,
  selected,
  unfolded,
  history,
  focusedId,
  onSelect,
  onToggleFold,
  onHover,
}: MailListRowProps) {
  const tr = useT();
  const locale = useLocale();
  const unread = item.is_read === false;
  const sender = withoutBidiControls(item.sender_name || item.sender_email || "Unbekannt");
  const snippet = cleanSnippet(item.snippet);
  const Icon = CHAT_SOURCES.has(String(item.source_kind ?? "")) ? MessageSquare : Mail;
  const showSelected = selected && !unfolded;
  return (
    <div
      data-mail-id={item.id}
      data-testid="mail-row"
      data-unread={unread ? "true" : "false"}
      onMouseEnter={() => onHover(item)}
    >
      <div
        className={`relative flex items-start gap-1.5 border-b border-border px-2 py-2.5 ${showSelected ? "bg-accent-soft" : "hover:bg-surface-2"}`}
      >
        {showSelected && !unread && <span className="absolute inset-y-1 left-0 w-0.5 rounded-full bg-accent" />}
        <button
          type="button"
          aria-label={unfolded ? tr("a11y.threadCollapse") : tr("a11y.threadExpand")}
          onClick={() => onToggleFold(item)}
          className="mt-0.5 shrink-0 rounded p-0.5 text-muted-2 hover:bg-surface-3"
        >
          <ChevronRight size={14} className={`transition-transform ${unfolded ? "rotate-90" : ""}`} />
        </button>
        <button type="button" onClick={() => onSelect(item)} className="min-w-0 flex-1 text-left">
          <div className="flex items-center gap-1.5 text-sm">
            {unread && <span className="h-2 w-2 shrink-0 rounded-full bg-accent" aria-hidden />}
            <Icon size={12} className="shrink-0 text-muted-2" aria-hidden />
            <span className={`min-w-0 flex-1 truncate ${unread ? "font-semibold" : ""}`}>
              {isOutbound(item.direction) ? "An: " : ""}
              {sender}
            </span>
            <span className="shrink-0 text-[11px] text-muted">{formatMailTime(item.ts, locale)}</span>
          </div>
          <div className={`truncate text-[13px] ${unread ? "font-semibold" : ""}`}>
            {item.subject || item.label || "(Kein Betreff)"}
          </div>
          {snippet && (
            <div className="flex items-center gap-1 truncate text-xs text-muted">
              {item.you_replied_last && (
                <span
                  className="inline-flex shrink-0 items-center gap-0.5 text-accent"
                  title={tr("mail.detail.youRepliedLast")}
                >
                  <Reply size={11} />
                  {tr("mail.detail.you")}
                </span>
              )}
              <span className="truncate">{snippet}</span>
            </div>
          )}
        </button>
      </div>
      {unfolded && (
        <ConversationHistory history={history} focusedId={focusedId} onSelect={(gid) => onSelect(item, gid)} />
      )}
    </div>
  );
}

export function ConversationHistory({
  history,
  focusedId,
  onSelect,
}: {
  history: ThreadMessage[] | undefined;
  focusedId: string | null;
  onSelect: (gid: string) => void;
}) {
  const tr = useT();
  const locale = useLocale();
  if (history === undefined)
    return (
      <div className="border-b border-border px-8 py-2 text-xs text-muted">{tr("mail.detail.historyLoading")}</div>
    );
  if (history.length === 0) return null;
  return (
    <div className="border-b border-border bg-surface-2/50 py-1 pl-7 pr-2">
      {[...history].reverse().map((m, i) => (
        <button
          key={(m.graph_id ?? "") + i}
          type="button"
          disabled={!m.graph_id}
          onClick={() => m.graph_id && onSelect(m.graph_id)}
          className={`block w-full truncate rounded px-1.5 py-1 text-left text-xs ${m.graph_id && m.graph_id === focusedId ? "bg-accent-soft" : "hover:bg-surface-3"}`}
        >
          <span className="font-medium">
            {isOutbound(m.direction) ? "Du" : withoutBidiControls(m.sender_name || m.sender_email || "Unbekannt")}
          </span>
          <span className="mx-1 text-muted-2">{formatMailTime(m.ts, locale)}</span>
          <span className="text-muted">{cleanSnippet(m.body).slice(0, 100)}</span>
        </button>
      ))}
    </div>
  );
}
