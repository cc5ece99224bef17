import { act, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../src/i18n/I18nProvider";
import { CalendarPanel } from "../../src/calendar/CalendarPanel";
import { EventDetail } from "../../src/calendar/EventDetail";
import type { CalendarEvent } from "../../src/inbox";
import { fakeFetch, jsonRes, signIn } from "./helpers";

const ts = new Date(2026, 11, 16, 10, 0).getTime() / 1000;

function serve(answers: object[]) {
  const queue = [...answers];
  return fakeFetch((url) => {
    const p = new URL(url).pathname;
    if (p === "/calendar/recording") return jsonRes(200, queue.length > 1 ? queue.shift() : queue[0]);
    return jsonRes(404, {});
  });
}

const show = (event: CalendarEvent) =>
  render(
    <I18nProvider>
      <EventDetail event={event} backLabel="Tagesansicht" onBack={() => {}} />
    </I18nProvider>,
  );

beforeEach(() => {
  signIn();
  localStorage.setItem("marlix.locale", "de");
});

describe("EventDetail", () => {
  it("an event of 0 minutes shows only its start; a recording offers no preparation", async () => {
    serve([{ found: false }]);
    show({
      id: "e",
      title: "Kurz",
      ts,
      duration_min: 0,
      source_kind: "recording",
      attendees: ["jana.berg@kunde.de", "Tom Weiß"],
    });
    expect(screen.getByTestId("event-time").textContent).toBe("Mi. 16. Dezember · um 10:00");
    expect(screen.queryByTestId("event-prepare")).toBeNull();
    expect(screen.getByText("jana.berg")).toBeTruthy();
    expect(screen.getByText("JB")).toBeTruthy();
    expect(screen.getByText("TW")).toBeTruthy();
  });

  it("asks again every 4 s while the transcript has no speakers, at most six more times", async () => {
    const { requests } = serve([{ found: true, doc_id: 5, transcript: "…", speakers: [] }]);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    show({ id: "e", title: "Meeting", ts: ts * 1000, duration_min: 30, external_id: "x1", source_kind: "calendar" });
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByTestId("event-recap")).toBeTruthy();
    for (let i = 0; i < 8; i++) await act(async () => void (await vi.advanceTimersByTimeAsync(4000)));
    const looks = requests.filter((r) => r.url.includes("/calendar/recording"));
    expect(looks).toHaveLength(7);
    expect(new URL(looks[0].url).searchParams.get("ts")).toBe(String(ts));
    expect(screen.getByTestId("event-time").textContent).toBe("Mi. 16. Dezember · um 10:00–10:30");
  });

  it("stops asking once the speakers are known", async () => {
    const { requests } = serve([
      { found: true, doc_id: 5, transcript: "…", speakers: [] },
      { found: true, doc_id: 5, transcript: "…", speakers: ["Anna"] },
    ]);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    show({ id: "e", title: "Meeting", ts, external_id: "x1" });
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByTestId("event-recap")).toBeTruthy();
    for (let i = 0; i < 4; i++) await act(async () => void (await vi.advanceTimersByTimeAsync(4000)));
    expect(requests.filter((r) => r.url.includes("/calendar/recording"))).toHaveLength(2);
  });
});

describe("CalendarPanel", () => {
  it("a failed reload keeps the events shown and says so; the next answer clears the word", async () => {
    const today = new Date();
    today.setHours(9, 0, 0, 0);
    const state = { failing: false };
    fakeFetch((url) => {
      const p = new URL(url).pathname;
      if (p === "/inbox") {
        if (state.failing) return jsonRes(429, { detail: "busy" });
        return jsonRes(200, {
          todos: [],
          events: {
            upcoming: [{ id: "e1", title: "Planung", ts: today.getTime() / 1000, time: "09:00", duration_min: 30 }],
            overdue: [],
          },
        });
      }
      if (p === "/calendar/consent") return jsonRes(200, { ok: true });
      return jsonRes(404, {});
    });
    render(
      <I18nProvider>
        <CalendarPanel open onClose={() => {}} />
      </I18nProvider>,
    );
    await waitFor(() => expect(screen.getAllByText("Planung").length).toBeGreaterThan(0));
    state.failing = true;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() =>
      expect(screen.getByTestId("calendar-load-failed").textContent).toBe(
        "Kalender konnte nicht aktualisiert werden — du siehst den letzten Stand.",
      ),
    );
    expect(screen.getAllByText("Planung").length).toBeGreaterThan(0);
    state.failing = false;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(screen.queryByTestId("calendar-load-failed")).toBeNull());
    expect(screen.getAllByText("Planung").length).toBeGreaterThan(0);
  });
});
