import { CalendarDays, Mail } from "lucide-react";
import { useLocale, useT } from "../i18n/I18nProvider";
import type { CalendarDraft, MailDraft } from "./types";
import { emitPageEvent } from "../shell/pageEvents";

/** The first 240 characters of a text with white space collapsed. */
export function bodyPreview(body: string): string {
  const flat = body.replace(/\s+/g, " ").trim();
  return flat.length > 240 ? flat.slice(0, 240) + "…" : flat;
}

export function MailDraftCard({ draft }: { draft: MailDraft }) {
  const tr = useT();
  return (
    <button
      type="button"
      onClick={() => emitPageEvent("compose-mail", draft)}
      className="my-2 block w-full max-w-[360px] rounded-2xl border border-border bg-surface p-3 text-left text-[13px] shadow-sm hover:bg-surface-2"
      data-testid="mail-draft-card"
    >
      <div className="text-muted">
        {tr("chat.draft.to")} {draft.to.length ? draft.to.join(", ") : "—"}
      </div>
      <div className="mt-1 font-semibold">{draft.subject || tr("chat.widget.noSubject")}</div>
      <div className="mt-1 text-muted">{bodyPreview(draft.body)}</div>
      <div className="mt-2 flex items-center gap-1.5 border-t border-border pt-2 text-blue-600">
        <Mail size={14} />
        Mail in marlix öffnen
      </div>
    </button>
  );
}

const TIME = /T(\d{2}):(\d{2})/;

/** The header line of a calendar draft: its day written out and, with times, the span. */
export function calendarDraftHeader(d: CalendarDraft, locale: string): string {
  const start = new Date(d.start);
  if (Number.isNaN(start.getTime())) return d.start;
  let text = start.toLocaleDateString(locale, { weekday: "long", day: "numeric", month: "long" });
  const a = TIME.exec(d.start);
  const b = TIME.exec(d.end);
  if (a && b) {
    const end = new Date(d.end);
    const hm = (x: Date) => x.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
    text += ` · ${hm(start)}–${Number.isNaN(end.getTime()) ? `${b[1]}:${b[2]}` : hm(end)} Uhr`;
  }
  return text;
}

export function CalendarDraftCard({ draft }: { draft: CalendarDraft }) {
  const locale = useLocale();
  let who = "";
  if (draft.attendees.length) who = "mit " + draft.attendees.join(", ") + (draft.online ? " · Teams" : "");
  else if (draft.online) who = "Online-Termin";
  return (
    <button
      type="button"
      onClick={() => emitPageEvent("compose-event", draft)}
      className="my-2 block w-full max-w-[360px] rounded-2xl border border-border bg-surface p-3 text-left text-[13px] shadow-sm hover:bg-surface-2"
      data-testid="calendar-draft-card"
    >
      <div className="text-muted">{calendarDraftHeader(draft, locale)}</div>
      <div className="mt-1 font-semibold">{draft.title || "Neuer Termin"}</div>
      {who && <div className="mt-1 text-muted">{who}</div>}
      <div className="mt-2 flex items-center gap-1.5 border-t border-border pt-2 text-blue-600">
        <CalendarDays size={14} />
        Termin öffnen
      </div>
    </button>
  );
}
