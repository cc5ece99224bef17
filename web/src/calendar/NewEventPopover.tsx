import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { t } from "../i18n/I18nDictionary";
import { useLocale, useT } from "../i18n/I18nProvider";
import { createCalendarEvent } from "./api";
import { suggestContacts } from "../mail/api";
import {
  attendeeInitials,
  attendeeQuery,
  hourText,
  localDateTime,
  parseDayKey,
  reconnectM365,
  splitAttendees,
  takeSuggestion,
  type EventDraft,
} from "./";
import type { CalendarEvent } from "../inbox";
import type { ContactSuggestion } from "../mail";
import { DialogFocus } from "../lib/DialogFocus";
import { showToast } from "../toast/toast";
import { ContactSuggestionList } from "../mail/ContactSuggestionList";

export interface NewEventPopoverProps {
  draft: EventDraft;
  onDiscard: () => void;
  onCreated: (ev: CalendarEvent) => void;
}

export function NewEventPopover({ draft, onDiscard, onCreated }: NewEventPopoverProps) {
  const tr = useT();
  const locale = useLocale();
  const [title, setTitle] = useState(draft.title ?? "");
  const [notes, setNotes] = useState(draft.notes ?? "");
  const [attendees, setAttendees] = useState(draft.attendees ?? "");
  const [online, setOnline] = useState(Boolean(draft.online));
  const [creating, setCreating] = useState(false);
  const [reauth, setReauth] = useState(false);
  const [reconnecting, setReconnecting] = useState(false);
  const [suggestions, setSuggestions] = useState<ContactSuggestion[]>([]);
  const [hi, setHi] = useState(0);
  const titleRef = useRef<HTMLInputElement>(null);
  const busy = useRef(false);

  useEffect(() => {
    const timer = setTimeout(() => titleRef.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    const q = attendeeQuery(attendees);
    if (!q) {
      setSuggestions([]);
      return;
    }
    let live = true;
    const timer = setTimeout(async () => {
      const present = new Set(splitAttendees(attendees).map((a) => a.toLowerCase()));
      const items = (await suggestContacts(q, 8)).filter((s) => s?.email && !present.has(s.email.toLowerCase()));
      if (live) {
        setSuggestions(items);
        setHi(0);
      }
    }, 160);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [attendees]);

  const create = async () => {
    if (busy.current) return;
    busy.current = true;
    setCreating(true);
    const name = title.trim() || t("cal.newEvent");
    const r = await createCalendarEvent({
      title: name,
      notes: notes.trim() ? notes : undefined,
      start: localDateTime(draft.dayKey, draft.startH),
      end: localDateTime(draft.dayKey, draft.endH),
      attendees: splitAttendees(attendees),
      is_online_meeting: online,
    });
    busy.current = false;
    setCreating(false);
    if (r.ok) {
      showToast({ kind: "success", text: t("cal.toast.created") });
      const d = parseDayKey(draft.dayKey);
      d.setHours(Math.floor(draft.startH), Math.round((draft.startH % 1) * 60), 0, 0);
      onCreated({
        id: r.id ? String(r.id) : `local-${draft.dayKey}-${draft.startH}`,
        title: name,
        ts: d.getTime(),
        date: draft.dayKey,
        time: hourText(draft.startH),
        status: "upcoming",
        duration_min: Math.round((draft.endH - draft.startH) * 60),
        source_kind: "calendar",
      });
    } else if ("needsReauth" in r && r.needsReauth) {
      setReauth(true);
    } else {
      showToast({ kind: "info", text: t("cal.toast.createFailed"), body: r.error });
    }
  };

  const reconnect = async () => {
    setReconnecting(true);
    const ok = await reconnectM365();
    setReconnecting(false);
    if (ok) {
      setReauth(false);
      void create();
    }
  };

  const onAttendeeKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (!suggestions.length) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const n = suggestions.length;
      setHi((h) => (h + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
    } else if (e.key === "Enter") {
      e.preventDefault();
      take(suggestions[hi] ?? suggestions[0]);
    } else if (e.key === "Escape") {
      e.stopPropagation();
      setSuggestions([]);
    }
  };
  const take = (s: ContactSuggestion) => {
    setAttendees(takeSuggestion(attendees, s.email));
    setSuggestions([]);
  };

  const d = parseDayKey(draft.dayKey);
  const timeLine = tr("cal.eventPopover.timeLabel", {
    weekday: d.toLocaleDateString(locale, { weekday: "long" }),
    day: d.getDate(),
    month: d.toLocaleDateString(locale, { month: "long" }),
    start: hourText(draft.startH),
    end: hourText(draft.endH),
  });

  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/20"
      onMouseDown={(e) => e.target === e.currentTarget && onDiscard()}
    >
      <DialogFocus>
        <div
          role="dialog"
          aria-modal="true"
          aria-label={tr("a11y.newEvent")}
          tabIndex={-1}
          className="w-[420px] max-w-[92vw] rounded-2xl bg-surface p-4 shadow-2xl"
          data-testid="new-event-popover"
          onMouseDown={(e) => e.stopPropagation()}
          onKeyDown={(e) => e.key === "Escape" && onDiscard()}
        >
          <input
            ref={titleRef}
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void create();
            }}
            placeholder={tr("cal.newEvent")}
            className="w-full bg-transparent text-lg font-semibold outline-none"
            data-testid="new-event-title"
          />
          <div className="mt-1 text-xs text-muted" data-testid="new-event-time">
            {timeLine}
          </div>
          <textarea
            rows={3}
            value={notes}
            onChange={(e) => setNotes(e.target.value)}
            placeholder={tr("cal.eventPopover.notesPlaceholder")}
            className="mt-3 w-full resize-none rounded-lg border border-border px-2 py-1.5 text-sm outline-none focus:border-accent"
          />
          <div className="relative mt-2">
            <input
              value={attendees}
              onChange={(e) => setAttendees(e.target.value)}
              onKeyDown={onAttendeeKey}
              onBlur={() => setTimeout(() => setSuggestions([]), 120)}
              placeholder={tr("cal.attendee.placeholder")}
              className="w-full rounded-lg border border-border px-2 py-1.5 text-sm outline-none focus:border-accent"
              data-testid="new-event-attendees"
            />
            <ContactSuggestionList
              items={suggestions}
              highlighted={hi}
              onTake={take}
              badge={(c) => (
                <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-surface-3 text-[10px] font-semibold">
                  {attendeeInitials(c.name, c.email)}
                </span>
              )}
              className="absolute left-0 right-0 top-full"
            />
          </div>
          <label className="mt-2 flex items-center gap-2 text-sm">
            <input type="checkbox" checked={online} onChange={(e) => setOnline(e.target.checked)} />
            {tr("cal.eventPopover.teamsLink")}
          </label>
          {reauth && (
            <div className="mt-3 rounded-xl bg-amber-50 p-3 text-sm text-amber-900" data-testid="new-event-reauth">
              <p>{tr("cal.eventPopover.reauthHint")}</p>
              <button
                type="button"
                disabled={reconnecting}
                onClick={() => void reconnect()}
                className="mt-2 inline-flex items-center gap-1.5 rounded-full bg-amber-700 px-3 py-1 text-white"
              >
                {reconnecting && <Loader2 size={13} className="animate-spin" />}
                {reconnecting ? tr("cal.eventPopover.waitingMs") : tr("cal.eventPopover.reconnectMs")}
              </button>
            </div>
          )}
          <div className="mt-4 flex justify-end gap-2">
            <button type="button" onClick={onDiscard} className="rounded-full px-3 py-1.5 text-sm hover:bg-surface-2">
              {tr("common.cancel")}
            </button>
            <button
              type="button"
              onClick={() => void create()}
              className="inline-flex items-center gap-1.5 rounded-full bg-accent px-4 py-1.5 text-sm font-medium text-white"
              data-testid="new-event-create"
            >
              {creating && <Loader2 size={13} className="animate-spin" />}
              {tr("cal.eventPopover.createBtn")}
            </button>
          </div>
        </div>
      </DialogFocus>
    </div>
  );
}
