import { useLocale, useT } from "../i18n/I18nProvider";
import type { CalendarEvent } from "../inbox";
import { hourText, monthCells, parseDayKey, startHour, type EventDraft } from "./";
import { TimeGrid, type TimeGridProps } from "./TimeGrid";

type GridProps = Omit<TimeGridProps, "days" | "single">;

function allDayOf(events: CalendarEvent[] | undefined): CalendarEvent[] {
  return (events ?? []).filter((ev) => startHour(ev) === null);
}

function AllDayBanner({ ev, onOpen }: { ev: CalendarEvent; onOpen: (ev: CalendarEvent) => void }) {
  const tr = useT();
  return (
    <button
      type="button"
      onClick={() => onOpen(ev)}
      className="block w-full truncate rounded-md bg-emerald-50 px-2 py-1 text-left text-xs text-emerald-800 hover:bg-emerald-100"
    >
      {tr("cal.allDayBanner", { title: ev.title })}
    </button>
  );
}

export function DayView({ day, ...grid }: GridProps & { day: string }) {
  const locale = useLocale();
  const d = parseDayKey(day);
  return (
    <div data-testid="day-view">
      <div className="mb-2">
        <div className="text-xs font-semibold tracking-wide text-muted">
          {d.toLocaleDateString(locale, { weekday: "long" }).toUpperCase()}
        </div>
        <div className="text-lg font-semibold">
          {d.getDate()}. {d.toLocaleDateString(locale, { month: "long" })} {d.getFullYear()}
        </div>
      </div>
      <div className="mb-2 space-y-1">
        {allDayOf(grid.eventsByDay.get(day)).map((ev) => (
          <AllDayBanner key={ev.id} ev={ev} onOpen={grid.onOpen} />
        ))}
      </div>
      <TimeGrid {...grid} days={[day]} single />
    </div>
  );
}

export function MultiDayView({
  days,
  onPickDay,
  ...grid
}: GridProps & { days: string[]; onPickDay: (day: string) => void }) {
  const locale = useLocale();
  const anyAllDay = days.some((d) => allDayOf(grid.eventsByDay.get(d)).length > 0);
  return (
    <div data-testid="multi-day-view">
      <div className="flex pl-12">
        {days.map((day) => {
          const d = parseDayKey(day);
          return (
            <button
              key={day}
              type="button"
              onClick={() => onPickDay(day)}
              className="flex-1 py-1 text-center text-xs hover:bg-surface-2"
            >
              <span className="text-muted">{d.toLocaleDateString(locale, { weekday: "short" })}</span>{" "}
              <span
                className={`inline-flex h-6 w-6 items-center justify-center rounded-full font-semibold ${day === grid.today ? "bg-accent text-white" : ""}`}
              >
                {d.getDate()}
              </span>
            </button>
          );
        })}
      </div>
      {anyAllDay && (
        <div className="flex gap-0.5 pb-1 pl-12">
          {days.map((day) => (
            <div key={day} className="flex-1 space-y-0.5">
              {allDayOf(grid.eventsByDay.get(day)).map((ev) => (
                <AllDayBanner key={ev.id} ev={ev} onOpen={grid.onOpen} />
              ))}
            </div>
          ))}
        </div>
      )}
      <TimeGrid {...grid} days={days} single={false} />
    </div>
  );
}

export function MonthView({
  month,
  today,
  eventsByDay,
  onPickDay,
  onOpen,
  onContext,
}: {
  month: string;
  today: string;
  eventsByDay: Map<string, CalendarEvent[]>;
  onPickDay: (day: string) => void;
  onOpen: (ev: CalendarEvent) => void;
  onContext: (ev: CalendarEvent, x: number, y: number) => void;
}) {
  const locale = useLocale();
  const cells = monthCells(month);
  // 2024-01-01 was a Monday.
  const weekdays = Array.from({ length: 7 }, (_, i) =>
    new Date(2024, 0, 1 + i).toLocaleDateString(locale, { weekday: "short" }),
  );
  const daysWithEvents = cells.filter((c) => c && (eventsByDay.get(c)?.length ?? 0) > 0).length;
  const todayCount = eventsByDay.get(today)?.length ?? 0;
  const sorted = (list: CalendarEvent[]) =>
    [...list].sort((a, b) => {
      const sa = startHour(a);
      const sb = startHour(b);
      if (sa === null || sb === null) return (sa === null ? 0 : 1) - (sb === null ? 0 : 1);
      return sa - sb;
    });
  return (
    <div data-testid="month-view">
      <div className="grid grid-cols-7 text-center text-xs font-medium text-muted">
        {weekdays.map((w, i) => (
          <div key={w} className={`py-1 ${i >= 5 ? "text-muted-2" : ""}`}>
            {w}
          </div>
        ))}
      </div>
      <div className="grid grid-cols-7 gap-px overflow-hidden rounded-xl border border-border bg-border">
        {cells.map((c, i) => {
          if (!c) return <div key={"b" + i} className="min-h-24 bg-surface-2/40" data-testid="month-blank" />;
          const list = sorted(eventsByDay.get(c) ?? []);
          const d = parseDayKey(c);
          return (
            // A click anywhere in the cell opens its day; for the keyboard the day number is the
            // button (the cell holds the events' buttons, which a button may not).
            <div
              key={c}
              onClick={() => onPickDay(c)}
              className="min-h-24 cursor-pointer bg-surface p-1 text-left hover:bg-surface-2"
              data-testid="month-cell"
              data-day={c}
            >
              <button
                type="button"
                onClick={(e) => {
                  e.stopPropagation();
                  onPickDay(c);
                }}
                aria-label={d.toLocaleDateString(locale, { weekday: "long", day: "numeric", month: "long" })}
                className={`mb-0.5 inline-flex h-6 w-6 items-center justify-center rounded-full text-xs ${c === today ? "bg-accent text-white" : list.length ? "font-semibold" : "text-muted"}`}
              >
                {d.getDate()}
              </button>
              {list.slice(0, 3).map((ev) => {
                const s = startHour(ev);
                return (
                  <button
                    key={ev.id}
                    type="button"
                    data-testid="cal-event"
                    onClick={(e) => {
                      e.stopPropagation();
                      onOpen(ev);
                    }}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      onContext(ev, e.clientX, e.clientY);
                    }}
                    className="flex w-full items-center gap-1 truncate rounded px-0.5 text-left text-[11px] hover:bg-surface-3"
                  >
                    <span className="h-3 w-0.5 shrink-0 rounded bg-emerald-500" />
                    <span className="truncate">{ev.title}</span>
                    {s !== null && <span className="ml-auto shrink-0 text-muted-2">{hourText(s)}</span>}
                  </button>
                );
              })}
              {list.length > 3 && <div className="px-0.5 text-[11px] text-muted">+{list.length - 3} weitere</div>}
            </div>
          );
        })}
      </div>
      <p className="mt-3 text-xs text-muted">
        Mit Terminen · {daysWithEvents} {daysWithEvents === 1 ? "Tag" : "Tage"}
      </p>
      <p className="text-xs text-muted">
        Heute hat marlix {todayCount} Termine im Blick · vergangene Meetings sind mit Transkript & Zusammenfassung
        abgelegt.
      </p>
    </div>
  );
}

export type { EventDraft };
