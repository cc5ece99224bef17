// Timed events of several days and on the nights the clocks change. The clock is Berlin's, so the
// last Sundays of March and October change it.
process.env.TZ = "Europe/Berlin";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { I18nProvider } from "../../src/i18n/I18nProvider";
import { CalendarPanel } from "../../src/calendar/CalendarPanel";
import { EventDetail } from "../../src/calendar/EventDetail";
import { daySegments, dayKey, eventEnd } from "../../src/calendar";
import { splitTodayEvents, type CalendarEvent } from "../../src/inbox";
import { fakeFetch, jsonRes, signIn } from "./helpers";

const at = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime() / 1000;
const ev = (o: Partial<CalendarEvent>): CalendarEvent => ({ id: "e", title: "Klausur", ...o });

beforeEach(() => {
  signIn();
  localStorage.setItem("marlix.locale", "de");
});

/** The detail of an event, with no recording found. */
function showDetail(event: CalendarEvent) {
  fakeFetch(() => jsonRes(200, { found: false }));
  render(
    <I18nProvider>
      <EventDetail event={event} backLabel="Tagesansicht" onBack={() => {}} />
    </I18nProvider>,
  );
}

describe("the days of a timed event", () => {
  it.each<[string, CalendarEvent, [string, number, number][]]>([
    [
      "three days from 09:00",
      ev({ ts: at(2026, 12, 16, 9), duration_min: 4320 }),
      [
        ["2026-12-16", 9, 24],
        ["2026-12-17", 0, 24],
        ["2026-12-18", 0, 24],
        ["2026-12-19", 0, 9],
      ],
    ],
    [
      "23:30 for 90 minutes",
      ev({ ts: at(2026, 12, 16, 23, 30), duration_min: 90 }),
      [
        ["2026-12-16", 23.5, 24],
        ["2026-12-17", 0, 1],
      ],
    ],
    [
      "an hour to midnight, in milliseconds",
      ev({ ts: at(2026, 12, 16, 23) * 1000, duration_min: 60 }),
      [["2026-12-16", 23, 24]],
    ],
    [
      "from date and time, without ts",
      ev({ date: "2026-12-16", time: "22:00", duration_min: 180 }),
      [
        ["2026-12-16", 22, 24],
        ["2026-12-17", 0, 1],
      ],
    ],
    // The clocks go forward at 02:00: two hours from 01:30 end at 04:30 on the clock.
    [
      "two hours on the last Sunday of March",
      ev({ ts: at(2026, 3, 29, 1, 30), duration_min: 120 }),
      [["2026-03-29", 1.5, 4.5]],
    ],
    // The clocks go back at 03:00: two hours from 01:30 end at 02:30 on the clock.
    [
      "two hours on the last Sunday of October",
      ev({ ts: at(2026, 10, 25, 1, 30), duration_min: 120 }),
      [["2026-10-25", 1.5, 2.5]],
    ],
    ["an hour without a length", ev({ ts: at(2026, 12, 16, 10) }), [["2026-12-16", 10, 11]]],
    ["all day", ev({ date: "2026-12-16", time: null }), []],
  ])("%s", (_, event, parts) => {
    expect(daySegments(event).map((g) => [g.day, g.startH, g.endH])).toEqual(parts);
  });

  it("a length of years is drawn on two months of days at most", () => {
    const parts = daySegments(ev({ ts: at(2026, 12, 16, 9), duration_min: 60 * 24 * 3650 }));
    expect(parts).toHaveLength(62);
    expect(parts.at(-1)?.endH).toBe(24);
  });

  it("the end is the start plus the length in real time", () => {
    expect(eventEnd(ev({ ts: at(2026, 3, 29, 1, 30), duration_min: 120 }))).toEqual({ day: "2026-03-29", hour: 4.5 });
    expect(eventEnd(ev({ ts: at(2026, 10, 25, 1, 30), duration_min: 120 }))).toEqual({ day: "2026-10-25", hour: 2.5 });
  });
});

describe("the detail of an event", () => {
  it.each<[string, CalendarEvent, string]>([
    [
      "of three days names the end day",
      ev({ ts: at(2026, 12, 16, 9), duration_min: 4320 }),
      "Mi. 16. Dezember · um 09:00 bis Sa. 19. Dezember, 09:00",
    ],
    [
      "into the night names the next day",
      ev({ ts: at(2026, 12, 16, 23, 30), duration_min: 90 }),
      "Mi. 16. Dezember · um 23:30 bis Do. 17. Dezember, 01:00",
    ],
    [
      "to midnight ends at 24:00",
      ev({ ts: at(2026, 12, 16, 23), duration_min: 60 }),
      "Mi. 16. Dezember · um 23:00–24:00",
    ],
    [
      "when the clocks go forward",
      ev({ ts: at(2026, 3, 29, 1, 30), duration_min: 120 }),
      "So. 29. März · um 01:30–04:30",
    ],
    [
      "when the clocks go back",
      ev({ ts: at(2026, 10, 25, 1, 30), duration_min: 120 }),
      "So. 25. Oktober · um 01:30–02:30",
    ],
  ])("%s", (_, event, text) => {
    showDetail(event);
    expect(screen.getByTestId("event-time").textContent).toBe(text);
  });
});

describe("the detail in English", () => {
  it.each<[CalendarEvent, string]>([
    [ev({ ts: at(2026, 12, 16, 9), duration_min: 60 }), "Wed. 16. December · at 09:00–10:00"],
    [
      ev({ ts: at(2026, 12, 16, 9), duration_min: 4320 }),
      "Wed. 16. December · at 09:00 until Sat. 19. December, 09:00",
    ],
    [ev({ date: "2026-12-16", time: null }), "Wed. 16. December · all day"],
  ])("%#", (event, text) => {
    localStorage.setItem("marlix.locale", "en");
    showDetail(event);
    expect(screen.getByTestId("event-time").textContent).toBe(text);
  });
});

describe("the calendar panel", () => {
  it("shows an event of three days on each of its days, each block ending at 24:00 at the latest", async () => {
    const start = new Date();
    start.setDate(start.getDate() - 1);
    start.setHours(9, 0, 0, 0);
    fakeFetch((url) => {
      const p = new URL(url).pathname;
      if (p === "/inbox")
        return jsonRes(200, {
          todos: [],
          events: {
            upcoming: [{ id: "k1", title: "Klausur", ts: start.getTime() / 1000, time: "09:00", duration_min: 4320 }],
            overdue: [],
          },
        });
      if (p === "/calendar/consent") return jsonRes(200, { ok: true });
      return jsonRes(404, {});
    });
    render(
      <I18nProvider>
        <CalendarPanel open initialView="day" onClose={() => {}} />
      </I18nProvider>,
    );
    const today = dayKey(new Date());
    for (let i = 0; i < 3; i++) {
      const day = dayKey(new Date(start.getFullYear(), start.getMonth(), start.getDate() + 1 + i));
      if (i > 0) act(() => void fireEvent.click(screen.getByTestId("cal-next")));
      await waitFor(() => expect(document.querySelector(`[data-testid="grid-day"][data-day="${day}"]`)).not.toBeNull());
      const grid = document.querySelector(`[data-testid="grid-day"][data-day="${day}"]`) as HTMLElement;
      await waitFor(() => expect(within(grid).getAllByTestId("cal-event")).toHaveLength(1));
      const labels = Array.from(document.querySelectorAll("div"))
        .map((d) => d.textContent ?? "")
        .filter((t) => /^\d\d:00$/.test(t));
      expect(
        labels.every((t) => t <= "24:00"),
        `${day}: ${labels.join(" ")}`,
      ).toBe(true);
      if (day === today) expect(labels.at(-1)).toBe("24:00");
    }
  });
});

describe("the today card", () => {
  it("sorts starts in seconds and in milliseconds alike", () => {
    const a = ev({ id: "a", ts: at(2026, 12, 16, 9) * 1000, time: "09:00" });
    const b = ev({ id: "b", ts: at(2026, 12, 16, 10), time: "10:00" });
    const c = ev({ id: "c", ts: at(2026, 12, 16, 8) * 1000, time: "08:00" });
    expect(splitTodayEvents([b, a, c]).timed.map((e) => e.id)).toEqual(["c", "a", "b"]);
  });
});
