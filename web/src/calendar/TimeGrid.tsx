import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useT } from "../i18n/I18nProvider";
import type { CalendarEvent } from "../inbox";
import {
  HOUR_PX,
  drawnRange,
  hourAt,
  hourText,
  layoutOverlaps,
  segmentEndText,
  segmentOn,
  type DaySegment,
  type EventDraft,
} from "./";

export interface TimeGridProps {
  days: string[];
  eventsByDay: Map<string, CalendarEvent[]>;
  range: { start: number; end: number };
  /** The day view draws taller blocks with end times. */
  single: boolean;
  today: string;
  nowHour: number;
  draft: EventDraft | null;
  onDraft: (d: EventDraft) => void;
  onOpen: (ev: CalendarEvent) => void;
  onContext: (ev: CalendarEvent, x: number, y: number) => void;
}

interface Drawing {
  day: string;
  anchor: number;
  moving: number;
  top: number;
}

export function TimeGrid({
  days,
  eventsByDay,
  range,
  single,
  today,
  nowHour,
  draft,
  onDraft,
  onOpen,
  onContext,
}: TimeGridProps) {
  const tr = useT();
  const [drawing, setDrawing] = useState<Drawing | null>(null);
  const drawRef = useRef<Drawing | null>(null);
  drawRef.current = drawing;
  const hours = Array.from({ length: range.end - range.start + 1 }, (_, i) => range.start + i);
  const height = (range.end - range.start) * HOUR_PX;

  useEffect(() => {
    if (!drawing) return;
    const onMove = (e: MouseEvent) => {
      const d = drawRef.current;
      if (d) setDrawing({ ...d, moving: hourAt(e.clientY - d.top, range) });
    };
    const onUp = () => {
      const d = drawRef.current;
      setDrawing(null);
      if (d) onDraft({ dayKey: d.day, ...drawnRange(d.anchor, d.moving) });
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
    // Only the start and end of a drawing change the listeners.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drawing !== null]);

  const startDraw = (day: string) => (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as Element).closest("[data-cal-event]")) return;
    e.preventDefault();
    const top = e.currentTarget.getBoundingClientRect().top;
    const h = hourAt(e.clientY - top, range);
    setDrawing({ day, anchor: h, moving: h, top });
  };

  const block = (startH: number, endH: number, testId: string) => {
    const h = Math.max(14, (endH - startH) * HOUR_PX - 2);
    return (
      <div
        className="pointer-events-none absolute inset-x-1 z-10 rounded-md border border-accent bg-accent/25 px-1.5 py-0.5 text-[11px] font-medium text-indigo-800"
        style={{ top: (startH - range.start) * HOUR_PX, height: h }}
        data-testid={testId}
      >
        {tr("cal.newEvent")}
        {h > 30 && (
          <div className="font-normal">
            {hourText(startH)}–{hourText(endH)}
          </div>
        )}
      </div>
    );
  };

  return (
    <div
      className="flex"
      style={{ height }}
      data-testid="time-grid"
      data-range-start={range.start}
      data-range-end={range.end}
    >
      <div className="relative w-12 shrink-0">
        {hours.map((h) => (
          <div
            key={h}
            className="absolute right-1.5 -translate-y-1/2 text-[10px] tabular-nums text-muted-2"
            style={{ top: (h - range.start) * HOUR_PX }}
          >
            {String(h).padStart(2, "0")}:00
          </div>
        ))}
      </div>
      {days.map((day) => {
        const isToday = day === today;
        // Each timed event by its part of this day: a day's block ends at 24:00 at the latest.
        const parts = new Map<CalendarEvent, DaySegment>();
        for (const ev of eventsByDay.get(day) ?? []) {
          const g = segmentOn(ev, day);
          if (g) parts.set(ev, g);
        }
        const placed = layoutOverlaps([...parts.keys()], (ev) => {
          const g = parts.get(ev) as DaySegment;
          return { start: g.startH, end: g.endH };
        });
        const gap = single ? 0 : 2;
        return (
          <div
            key={day}
            className="relative flex-1 select-none border-l border-border"
            onMouseDown={startDraw(day)}
            data-testid="grid-day"
            data-day={day}
          >
            {hours.map((h) => (
              <div
                key={h}
                className="absolute inset-x-0 border-t border-border/70"
                style={{ top: (h - range.start) * HOUR_PX }}
              />
            ))}
            {placed.map(({ item: ev, col, cols }) => {
              const g = parts.get(ev) as DaySegment;
              const s = g.startH;
              const len = g.endH - g.startH;
              const top = (s - range.start) * HOUR_PX;
              const hgt = Math.max(single ? 26 : 22, len * HOUR_PX - (single ? 4 : 3));
              const running = isToday && s <= nowHour && nowHour < s + len;
              const past = !running && (day < today || (isToday && nowHour >= s + len));
              const showTime = hgt > (single ? 38 : 32);
              const width = 100 / cols;
              return (
                <button
                  key={ev.id}
                  type="button"
                  data-cal-event=""
                  data-testid="cal-event"
                  data-external-id={ev.external_id ?? ""}
                  onClick={() => onOpen(ev)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    onContext(ev, e.clientX, e.clientY);
                  }}
                  // Past events are greyed, not faded: their text stays readable.
                  className={`absolute overflow-hidden rounded-md border-l-[3px] px-1.5 py-0.5 text-left text-xs ${
                    running
                      ? "border-accent bg-accent/20 ring-1 ring-accent"
                      : past
                        ? "border-zinc-300 bg-surface-2 text-muted"
                        : "border-emerald-500 bg-emerald-50"
                  }`}
                  style={{
                    top,
                    height: hgt,
                    left: `calc(${col * width}% + ${gap}px)`,
                    width: `calc(${width}% - ${2 * gap}px)`,
                  }}
                >
                  <div className="truncate font-medium">{ev.title}</div>
                  {showTime && (
                    <div className="truncate text-[11px] text-muted">
                      {hourText(s)}
                      {single && (ev.duration_min || !g.last) ? "–" + segmentEndText(g.endH) : ""}
                    </div>
                  )}
                </button>
              );
            })}
            {isToday && nowHour >= range.start && nowHour <= range.end && (
              <div
                className="pointer-events-none absolute inset-x-0 z-20 border-t-2 border-rose-500"
                style={{ top: (nowHour - range.start) * HOUR_PX }}
              >
                {single && (
                  <span className="absolute -top-2.5 left-1 rounded bg-rose-700 px-1 text-[10px] font-semibold text-white">
                    jetzt
                  </span>
                )}
              </div>
            )}
            {drawing &&
              drawing.day === day &&
              block(
                drawnRange(drawing.anchor, drawing.moving).startH,
                Math.max(drawing.anchor, drawing.moving),
                "cal-drawing",
              )}
            {!drawing && draft && draft.dayKey === day && block(draft.startH, draft.endH, "cal-draft")}
          </div>
        );
      })}
    </div>
  );
}
