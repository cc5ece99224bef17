import { ArrowLeft, CalendarDays, ChevronLeft, ChevronRight, Loader2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { TextKey } from "../i18n/dictionary";
import { t } from "../i18n/I18nDictionary";
import { useLocale, useT } from "../i18n/I18nProvider";
import { deleteCalendarEvent, fetchCalendarConsent, searchCalendarEvents } from "./api";
import { fetchInbox } from "../inbox/api";
import {
  daysShown,
  dayKey,
  draftFromChat,
  daySegments,
  eventDayKey,
  gridRange,
  segmentOn,
  navigate,
  rangeTitle,
  reconnectM365,
  type CalendarDraft as CalDraftInput,
  type CalView,
  type EventDraft,
} from "./";
import {
  notifyDataChanged,
  snapshotEvents,
  tsToMs,
  useDataChanged,
  useDebouncedSearch,
  useRefreshTriggers,
  type CalendarEvent,
  type InboxSnapshot,
} from "../inbox";
import { showToast } from "../toast/toast";
import { SearchField } from "../inbox/SearchField";
import { EventDetail } from "./EventDetail";
import { NewEventPopover } from "./NewEventPopover";
import { DayView, MonthView, MultiDayView } from "./Views";

export interface CalendarPanelProps {
  open: boolean;
  /** "day" opens the day view, anything else the month view. */
  initialView?: "month" | "day";
  /** A CalendarEvent to show in detail, or none. */
  initialEvent?: unknown;
  /** A CalendarDraft to be created, or none. */
  draft?: unknown;
  onClose: () => void;
}

const HORIZON_DAYS = 365;
const VIEW_NAMES: Record<CalView, TextKey> = {
  day: "cal.viewName.day",
  week: "cal.viewName.week",
  month: "cal.viewName.month",
  d3: "cal.viewName.d3",
  d5: "cal.viewName.d5",
};
const VIEW_SWITCH: [CalView, TextKey][] = [
  ["day", "cal.view.day"],
  ["d3", "cal.view.d3"],
  ["d5", "cal.view.d5"],
  ["week", "cal.view.d7"],
  ["month", "cal.view.month"],
];

const firstOfMonth = (key: string) => key.slice(0, 8) + "01";
const asEvent = (v: unknown): CalendarEvent | null =>
  v && typeof v === "object" && "id" in (v as object) ? (v as CalendarEvent) : null;
const nowHourOf = (d: Date) => d.getHours() + d.getMinutes() / 60;

export function CalendarPanel({ open, initialView, initialEvent, draft, onClose }: CalendarPanelProps) {
  const tr = useT();
  const locale = useLocale();
  const [snapshot, setSnapshot] = useState<InboxSnapshot | null>(null);
  const [loading, setLoading] = useState(false);
  // The last load failed: the views show the last snapshot that loaded, with a word about it.
  const [loadFailed, setLoadFailed] = useState(false);
  const [view, setView] = useState<CalView>("month");
  const [month, setMonth] = useState(() => firstOfMonth(dayKey(new Date())));
  const [selected, setSelected] = useState(() => dayKey(new Date()));
  const [detail, setDetail] = useState<CalendarEvent | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; ev: CalendarEvent } | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [search, setSearch] = useState("");
  const [pending, setPending] = useState<EventDraft | null>(null);
  const [consentOk, setConsentOk] = useState(true);
  const [reconnecting, setReconnecting] = useState(false);
  const [now, setNow] = useState(() => new Date());
  const wasOpen = useRef(false);

  /** Takes a loaded snapshot; a failed load keeps the one shown. */
  const take = useCallback((s: unknown) => {
    setLoadFailed(s === null);
    if (s !== null) setSnapshot(s as InboxSnapshot);
  }, []);

  const load = useCallback(async () => take(await fetchInbox(HORIZON_DAYS)), [take]);

  useEffect(() => {
    if (!open) {
      wasOpen.current = false;
      return;
    }
    if (!wasOpen.current) {
      wasOpen.current = true;
      void fetchCalendarConsent().then((c) => setConsentOk(c?.ok !== false));
    }
    const today = dayKey(new Date());
    setMonth(firstOfMonth(today));
    const chat = draft && typeof draft === "object" ? draftFromChat(draft as CalDraftInput) : null;
    const ev = asEvent(initialEvent);
    if (chat) {
      setSelected(chat.dayKey);
      setView("day");
      setDetail(null);
      setPending(chat);
    } else if (ev) {
      setSelected(eventDayKey(ev) ?? today);
      setView("day");
      setDetail(ev);
    } else {
      setView(initialView === "day" ? "day" : "month");
      setSelected(today);
      setDetail(null);
    }
    let live = true;
    setLoading(true);
    void fetchInbox(HORIZON_DAYS).then((s) => {
      if (!live) return;
      take(s);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [open, initialView, initialEvent, draft, take]);

  useRefreshTriggers(load, open);
  useDataChanged(load, open);

  // The current-time line moves once a minute.
  useEffect(() => {
    if (!open) return;
    const timer = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(timer);
  }, [open]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    const timer = setTimeout(() => {
      window.addEventListener("click", close);
      window.addEventListener("scroll", close, true);
      window.addEventListener("keydown", onKey);
    }, 0);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("click", close);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [menu]);

  const { results: serverResults, searching } = useDebouncedSearch(
    search,
    searchCalendarEvents as (q: string) => Promise<CalendarEvent[]>,
  );

  const events = useMemo(() => snapshotEvents(snapshot), [snapshot]);
  // A timed event is on every day it covers; an all-day one on its day.
  const eventsByDay = useMemo(() => {
    const map = new Map<string, CalendarEvent[]>();
    const put = (k: string, ev: CalendarEvent) => {
      const list = map.get(k);
      if (list) list.push(ev);
      else map.set(k, [ev]);
    };
    for (const ev of events) {
      const parts = daySegments(ev);
      if (parts.length) for (const g of parts) put(g.day, ev);
      else {
        const k = eventDayKey(ev);
        if (k) put(k, ev);
      }
    }
    return map;
  }, [events]);

  const today = dayKey(now);
  const days = view === "month" ? [] : daysShown(view, selected);
  const range = useMemo(
    () =>
      gridRange(
        days.flatMap((d) => (eventsByDay.get(d) ?? []).flatMap((ev) => segmentOn(ev, d) ?? [])),
        days.includes(today) ? nowHourOf(now) : null,
      ),
    // The days by their keys: `days` is a new list on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [days.join(","), eventsByDay, today, now],
  );

  const results = useMemo(() => {
    const q = search.trim().toLowerCase();
    if (!q) return [];
    const own = events
      .filter((ev) => `${ev.title ?? ""} ${(ev.attendees ?? []).join(" ")}`.toLowerCase().includes(q))
      .sort((a, b) => (b.ts ? tsToMs(b.ts) : 0) - (a.ts ? tsToMs(a.ts) : 0));
    const keys = new Set(own.map((ev) => `${(ev.title ?? "").toLowerCase()}|${ev.ts}`));
    const extra = serverResults.filter((ev) => !keys.has(`${(ev.title ?? "").toLowerCase()}|${ev.ts}`));
    return [...own, ...extra].slice(0, 8);
  }, [search, events, serverResults]);

  const openEvent = (ev: CalendarEvent) => {
    const k = eventDayKey(ev);
    if (k) setSelected(k);
    setDetail(ev);
  };

  const removeEvent = async (ev: CalendarEvent) => {
    if (!ev.external_id) {
      showToast({ kind: "info", text: t("cal.toast.cannotRemove") });
      setMenu(null);
      return;
    }
    setDeleting(true);
    const r = await deleteCalendarEvent(ev.external_id);
    setDeleting(false);
    setMenu(null);
    if (r && r.ok) {
      setSnapshot((s) =>
        s
          ? {
              ...s,
              events: {
                upcoming: (s.events?.upcoming ?? []).filter((x) => x.id !== ev.id),
                overdue: (s.events?.overdue ?? []).filter((x) => x.id !== ev.id),
              },
            }
          : s,
      );
      setDetail((d) => (d && d.id === ev.id ? null : d));
      notifyDataChanged();
      showToast({ kind: "success", text: t("cal.toast.removed") });
    } else {
      showToast({ kind: "info", text: t("cal.toast.removeFailed", { err: (r && r.error) || t("cal.error") }) });
    }
  };

  const onCreated = (ev: CalendarEvent) => {
    setPending(null);
    setSnapshot((s) => {
      const base: InboxSnapshot = s ?? { todos: [], events: { upcoming: [], overdue: [] } };
      return { ...base, events: { ...base.events, upcoming: [...(base.events?.upcoming ?? []), ev] } };
    });
  };

  const reconnect = async () => {
    setReconnecting(true);
    const ok = await reconnectM365();
    setReconnecting(false);
    if (ok) setConsentOk(true);
  };

  const step = (dir: 1 | -1) => {
    const n = navigate(view, selected, month, dir);
    setSelected(n.selected);
    setMonth(n.month);
    setDetail(null);
  };
  const chooseView = (v: CalView) => {
    setView(v);
    setDetail(null);
    if (v === "month") setMonth(firstOfMonth(selected));
  };
  const pickDay = (d: string) => {
    setSelected(d);
    setView("day");
    setDetail(null);
  };

  if (!open) return null;

  const grid = {
    eventsByDay,
    range,
    today,
    nowHour: nowHourOf(now),
    draft: pending,
    onDraft: setPending,
    onOpen: openEvent,
    onContext: (ev: CalendarEvent, x: number, y: number) => setMenu({ ev, x, y }),
  };
  const subtitle = detail
    ? tr("cal.detail.overviewSub")
    : view === "month"
      ? tr("cal.empty.pickDay")
      : tr("cal.empty.pickMeeting");

  return (
    <div className="absolute inset-0 z-20 flex flex-col bg-surface" data-testid="calendar-panel" data-view={view}>
      <header className="flex items-center gap-3 border-b border-border px-4 py-2.5">
        <button
          type="button"
          onClick={onClose}
          aria-label={tr("common.back")}
          className="rounded-full p-1.5 hover:bg-surface-2"
          data-testid="calendar-close"
        >
          <ArrowLeft size={18} />
        </button>
        <span className="text-base font-semibold">{tr("cal.title")}</span>
        <div className="relative ml-auto w-80 max-w-[45vw]">
          <SearchField
            value={search}
            onChange={setSearch}
            placeholder={tr("cal.searchPlaceholder")}
            clearLabel={tr("cal.clearSearch")}
            testId="calendar-search"
          />
          {search && (
            <div
              className="absolute left-0 right-0 top-full z-30 mt-1 overflow-hidden rounded-xl border border-border bg-surface shadow-lg"
              data-testid="calendar-results"
            >
              {results.length === 0 ? (
                <div className="flex items-center gap-1.5 px-3 py-2 text-sm text-muted">
                  {searching ? (
                    <>
                      <Loader2 size={13} className="animate-spin" /> Suche läuft…
                    </>
                  ) : (
                    tr("cal.noEventsFound")
                  )}
                </div>
              ) : (
                results.map((ev) => (
                  <button
                    key={ev.id + "|" + ev.ts}
                    type="button"
                    onClick={() => {
                      const k = eventDayKey(ev);
                      if (k) setSelected(k);
                      setView("day");
                      setDetail(ev);
                      setSearch("");
                    }}
                    className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm hover:bg-surface-2"
                  >
                    <CalendarDays size={14} className="shrink-0 text-muted-2" />
                    <span className="min-w-0 flex-1 truncate">{ev.title || "(ohne Titel)"}</span>
                    <span className="shrink-0 text-xs text-muted">
                      {[ev.date, ev.time].filter(Boolean).join(" · ") || "—"}
                    </span>
                  </button>
                ))
              )}
            </div>
          )}
        </div>
      </header>
      {!consentOk && (
        <div
          className="flex items-center gap-3 bg-amber-50 px-4 py-2 text-sm text-amber-900"
          data-testid="calendar-reauth"
        >
          <span className="flex-1">{tr("cal.reauthBanner")}</span>
          <button
            type="button"
            disabled={reconnecting}
            onClick={() => void reconnect()}
            className="inline-flex items-center gap-1.5 rounded-full bg-amber-700 px-3 py-1 text-white"
          >
            {reconnecting && <Loader2 size={13} className="animate-spin" />}
            {reconnecting ? tr("cal.eventPopover.waitingMs") : tr("cal.eventPopover.reconnectMs")}
          </button>
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
        <div className="mb-4 flex flex-wrap items-end gap-3">
          <div className="mr-auto">
            <h2 className="text-xl font-semibold">{tr("cal.title")}</h2>
            <p className="text-sm text-muted">{subtitle}</p>
          </div>
          <div className="flex rounded-full bg-surface-2 p-0.5 text-xs" role="tablist">
            {VIEW_SWITCH.map(([v, key]) => (
              <button
                key={v}
                type="button"
                role="tab"
                aria-selected={view === v}
                onClick={() => chooseView(v)}
                className={`rounded-full px-3 py-1 ${view === v ? "bg-surface font-semibold shadow-sm" : "text-muted hover:text-foreground"}`}
                data-testid={`cal-view-${v}`}
              >
                {tr(key)}
              </button>
            ))}
          </div>
          <button
            type="button"
            onClick={() => {
              setSelected(today);
              setMonth(firstOfMonth(today));
              setDetail(null);
            }}
            className="rounded-full border border-border px-3 py-1 text-xs hover:bg-surface-2"
          >
            {tr("cal.today")}
          </button>
          <div className="flex items-center gap-1">
            <button
              type="button"
              aria-label={tr("common.back")}
              onClick={() => step(-1)}
              className="rounded-full p-1 hover:bg-surface-2"
              data-testid="cal-prev"
            >
              <ChevronLeft size={16} />
            </button>
            <span className="min-w-[11rem] text-center text-sm font-medium" data-testid="cal-range-title">
              {rangeTitle(view, days, month, locale)}
            </span>
            <button
              type="button"
              aria-label={tr("common.next")}
              onClick={() => step(1)}
              className="rounded-full p-1 hover:bg-surface-2"
              data-testid="cal-next"
            >
              <ChevronRight size={16} />
            </button>
          </div>
        </div>
        {loadFailed && (
          <div
            role="status"
            className="mb-2 rounded-lg bg-amber-50 px-3 py-1.5 text-xs text-amber-800 dark:bg-amber-950 dark:text-amber-200"
            data-testid="calendar-load-failed"
          >
            {tr(snapshot ? "cal.reloadFailed" : "cal.error")}
          </div>
        )}
        {loading && !snapshot ? (
          <div className="text-sm text-muted">Lade Kalender …</div>
        ) : detail ? (
          <EventDetail
            event={detail}
            backLabel={tr(VIEW_NAMES[view] ?? "cal.facet.overview")}
            onBack={() => setDetail(null)}
          />
        ) : view === "month" ? (
          <MonthView
            month={month}
            today={today}
            eventsByDay={eventsByDay}
            onPickDay={pickDay}
            onOpen={openEvent}
            onContext={grid.onContext}
          />
        ) : view === "day" ? (
          <DayView day={selected} {...grid} />
        ) : (
          <MultiDayView days={days} onPickDay={pickDay} {...grid} />
        )}
      </div>
      {menu &&
        createPortal(
          <div
            className="fixed z-50 min-w-[180px] rounded-xl border border-border bg-surface p-1 shadow-xl"
            style={{ left: menu.x, top: menu.y }}
            onClick={(e) => e.stopPropagation()}
            data-testid="cal-context-menu"
          >
            <div className="truncate px-2.5 py-1 text-xs font-medium text-muted">{menu.ev.title}</div>
            <button
              type="button"
              disabled={deleting}
              onClick={() => void removeEvent(menu.ev)}
              className="flex w-full items-center gap-1.5 rounded-lg px-2.5 py-1.5 text-left text-sm text-red-600 hover:bg-red-50"
              data-testid="cal-remove"
            >
              {deleting && <Loader2 size={13} className="animate-spin" />}
              {tr("common.remove")}
            </button>
          </div>,
          document.body,
        )}
      {pending && (
        <NewEventPopover
          key={`${pending.dayKey}-${pending.startH}-${pending.endH}`}
          draft={pending}
          onDiscard={() => setPending(null)}
          onCreated={onCreated}
        />
      )}
    </div>
  );
}
