import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { NewEventPopover } from "../../src/calendar/NewEventPopover";
import { TimeGrid } from "../../src/calendar/TimeGrid";
import { I18nProvider } from "../../src/i18n/I18nProvider";
import { fakeFetch, jsonRes, signIn } from "./helpers";
import {
  addDays,
  attendeeInitials,
  daysShown,
  draftFromChat,
  drawnRange,
  eventDayKey,
  gridRange,
  hourAt,
  layoutOverlaps,
  monthCells,
  navigate,
  rangeTitle,
  segmentOn,
  splitAttendees,
  startHour,
  takeSuggestion,
  attendeeQuery,
  type EventDraft,
} from "../../src/calendar";
import type { CalendarEvent } from "../../src/inbox";

const at = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime() / 1000;
const ev = (id: string, o: Partial<CalendarEvent>): CalendarEvent => ({ id, title: id, ...o });

describe("calendar times", () => {
  it("reads seconds and milliseconds alike, falls back to date and time", () => {
    const s = ev("s", { ts: at(2026, 12, 16, 10, 30) });
    const ms = ev("ms", { ts: at(2026, 12, 16, 10, 30) * 1000 });
    expect([startHour(s), startHour(ms)]).toEqual([10.5, 10.5]);
    expect([eventDayKey(s), eventDayKey(ms)]).toEqual(["2026-12-16", "2026-12-16"]);
    expect(startHour(ev("t", { date: "2026-12-16", time: "7:45" }))).toBe(7.75);
    expect(startHour(ev("allday", { date: "2026-12-16T00:00", time: null }))).toBeNull();
    expect(eventDayKey(ev("allday", { date: "2026-12-16T00:00" }))).toBe("2026-12-16");
    expect(eventDayKey(ev("none", { date: "16.12.2026" }))).toBeNull();
    // An all-day event that carries a ts is placed at the hour of its ts.
    expect(startHour(ev("x", { ts: at(2026, 12, 16, 13), time: null }))).toBe(13);
  });

  it.each([
    [[], null, 8, 18],
    // The part of the first day ends at 24:00; the rest is the next day's.
    [[ev("late", { ts: at(2026, 12, 16, 23), duration_min: 120 })], null, 8, 24],
    [[ev("early", { ts: at(2026, 12, 16, 7, 15) })], null, 7, 18],
    [[], 6.5, 6, 18],
    [[], 20.2, 8, 21],
  ])("grid range %#", (events, nowHour, start, end) => {
    const firstDays = (events as CalendarEvent[]).map((e) => segmentOn(e, "2026-12-16")).filter((g) => g !== null);
    expect(gridRange(firstDays, nowHour as number | null)).toEqual({ start, end });
  });

  it("lays overlapping events side by side", () => {
    const span = (e: { s: number; e: number }) => ({ start: e.s, end: e.e });
    const a = { s: 10, e: 11 };
    const b = { s: 10.5, e: 11.5 };
    const c = { s: 11, e: 12 };
    const d = { s: 13, e: 14 };
    const placed = layoutOverlaps([c, a, d, b], span);
    const of = (x: object) => placed.find((p) => p.item === x)!;
    expect([of(a).col, of(b).col, of(c).col, of(d).col]).toEqual([0, 1, 0, 0]);
    expect([of(a).cols, of(b).cols, of(c).cols, of(d).cols]).toEqual([2, 2, 2, 1]);
  });

  it("rounds pointer positions to quarter hours and orders a drawn range", () => {
    const range = { start: 8, end: 18 };
    expect(hourAt((10 + 7 / 60 - 8) * 56, range)).toBe(10);
    expect(hourAt(-30, range)).toBe(8);
    expect(hourAt(56 * 20, range)).toBe(18);
    expect(drawnRange(10, 10)).toEqual({ startH: 10, endH: 10.5 });
    expect(drawnRange(14, 12.5)).toEqual({ startH: 12.5, endH: 14 });
  });

  it("shows days and steps by view", () => {
    expect(daysShown("d3", "2026-12-16")).toEqual(["2026-12-16", "2026-12-17", "2026-12-18"]);
    expect(daysShown("d5", "2026-12-16")).toEqual([
      "2026-12-14",
      "2026-12-15",
      "2026-12-16",
      "2026-12-17",
      "2026-12-18",
    ]);
    expect(daysShown("week", "2026-12-20")[0]).toBe("2026-12-14");
    expect(navigate("d5", "2026-12-16", "2026-12-01", 1).selected).toBe("2026-12-23");
    expect(navigate("d3", "2026-12-16", "2026-12-01", -1).selected).toBe("2026-12-13");
    expect(navigate("month", "2026-12-16", "2026-12-01", 1).month).toBe("2027-01-01");
    expect(addDays("2026-03-28", 2)).toBe("2026-03-30");
  });

  it("starts a month that begins on a Sunday with six blanks", () => {
    const cells = monthCells("2026-11-01");
    expect(cells.slice(0, 7)).toEqual([null, null, null, null, null, null, "2026-11-01"]);
    expect(cells.length % 7).toBe(0);
  });

  it.each([
    ["month", [], "März 2025"],
    ["day", ["2025-03-03"], "3. März 2025"],
    ["d5", ["2025-03-03", "2025-03-07"], "3.–7. März 2025"],
    ["d3", ["2025-03-28", "2025-04-03"], "28. März – 3. April 2025"],
    ["week", ["2025-12-29", "2026-01-02"], "29. Dezember 2025 – 2. Januar 2026"],
  ] as const)("range title %s", (view, days, want) => {
    expect(rangeTitle(view, [...days], "2025-03-01", "de-DE")).toBe(want);
  });
});

describe("new events", () => {
  it("takes a chat draft over, with an hour where the end is missing or early", () => {
    const d = draftFromChat({
      title: "Sync",
      start: "2026-12-17T14:30:00",
      end: "2026-12-17T13:00:00",
      attendees: ["a@x.de", "Tom"],
      online: true,
    });
    expect(d).toEqual({
      dayKey: "2026-12-17",
      startH: 14.5,
      endH: 15.5,
      title: "Sync",
      notes: "",
      attendees: "a@x.de, Tom",
      online: true,
    });
    const bad = draftFromChat({ start: "nie" }, new Date(2026, 11, 16, 8));
    expect([bad.dayKey, bad.startH, bad.endH]).toEqual(["2026-12-16", 9, 10]);
  });

  it("splits attendees and replaces only the typed part with a suggestion", () => {
    expect(splitAttendees("Jana, jana@kunde.de;  tom@x.de ")).toEqual(["Jana", "jana@kunde.de", "tom@x.de"]);
    expect(attendeeQuery("a@x.de, tom")).toBe("tom");
    expect(takeSuggestion("a@x.de, tom", "tom@example.com")).toBe("a@x.de, tom@example.com, ");
    expect(takeSuggestion("tom", "tom@example.com")).toBe("tom@example.com, ");
  });

  it.each([
    ["Jana Berg", null, "JB"],
    ["", "jana.berg+cal@kunde.de", "JB"],
    [null, "tom@x.de", "TO"],
    ["", "", "?"],
  ])("initials %j %j", (name, email, want) => {
    expect(attendeeInitials(name, email)).toBe(want);
  });

  it("a click without dragging in the grid gives a half-hour draft at the quarter hour", () => {
    const onDraft = vi.fn<(d: EventDraft) => void>();
    const { getByTestId } = render(
      <TimeGrid
        days={["2026-12-16"]}
        eventsByDay={new Map()}
        range={{ start: 8, end: 18 }}
        single
        today="2026-12-15"
        nowHour={0}
        draft={null}
        onDraft={onDraft}
        onOpen={() => {}}
        onContext={() => {}}
      />,
    );
    const col = getByTestId("grid-day");
    // jsdom places the column at the top of the page, so the pointer offset is the client y.
    fireEvent.mouseDown(col, { button: 0, clientY: (10 + 7 / 60 - 8) * 56 });
    fireEvent.mouseUp(window);
    expect(onDraft).toHaveBeenLastCalledWith({ dayKey: "2026-12-16", startH: 10, endH: 10.5 });
    fireEvent.mouseDown(col, { button: 0, clientY: (14 - 8) * 56 });
    fireEvent.mouseMove(window, { clientY: (12.5 - 8) * 56 + 5 });
    fireEvent.mouseUp(window);
    expect(onDraft).toHaveBeenLastCalledWith({ dayKey: "2026-12-16", startH: 12.5, endH: 14 });
  });
});

describe("events across midnight", () => {
  it.each([
    [
      "a drawn range into the next hour after midnight",
      { dayKey: "2026-12-17", startH: 23.5, endH: 24.25 },
      "2026-12-17T23:30:00",
      "2026-12-18T00:15:00",
      "23:30–00:15",
    ],
    [
      "a range ending at midnight",
      { dayKey: "2026-12-31", startH: 22, endH: 24 },
      "2026-12-31T22:00:00",
      "2027-01-01T00:00:00",
      "22:00–00:00",
    ],
    [
      "a chat draft ending on a later day",
      draftFromChat({ start: "2026-12-17T22:00:00", end: "2026-12-18T01:00:00" }),
      "2026-12-17T22:00:00",
      "2026-12-18T01:00:00",
      "22:00–01:00",
    ],
    [
      "a chat draft over two nights",
      draftFromChat({ start: "2026-12-17T20:00:00", end: "2026-12-19T09:30:00" }),
      "2026-12-17T20:00:00",
      "2026-12-19T09:30:00",
      "20:00–09:30",
    ],
  ])("%s is sent as real date-times", async (_, draft, start, end, shown) => {
    signIn();
    const { requests } = fakeFetch(() => jsonRes(200, { ok: true, id: "ev-1" }));
    const created = vi.fn();
    render(
      <I18nProvider>
        <NewEventPopover draft={draft as EventDraft} onDiscard={() => {}} onCreated={created} />
      </I18nProvider>,
    );
    expect(screen.getByTestId("new-event-time").textContent).toContain(shown);
    fireEvent.click(screen.getByTestId("new-event-create"));
    await waitFor(() => expect(created).toHaveBeenCalled());
    const body = requests.find((r) => r.url.endsWith("/calendar/event"))?.body as { start: string; end: string };
    expect([body.start, body.end]).toEqual([start, end]);
  });
});
