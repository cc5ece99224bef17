import { describe, expect, it, vi } from "vitest";
import { reminderTick, storeSnooze, type ReminderDeps } from "../../src/meeting/reminders";
import type { MeetingToastItem } from "../../src/meeting/prompt";

const NOW = 1_800_000_000;

function world(events: Record<string, unknown>[], { desktop = true, showFails = false } = {}) {
  let now = NOW;
  const shows: MeetingToastItem[][] = [];
  const inPage: string[] = [];
  const deps: ReminderDeps = {
    nowSec: () => now,
    desktop,
    storage: sessionStorage,
    fetchInbox: async () => ({
      events: {
        upcoming: events.filter((e) => (e.ts as number) >= now),
        overdue: events.filter((e) => (e.ts as number) < now),
      },
    }),
    providerOf: (url) => (url && url.includes("teams") ? "teams" : null),
    showPrompt: vi.fn(async (items: MeetingToastItem[]) => {
      if (showFails) throw new Error("no window");
      shows.push(items);
    }),
    showInPage: (title) => inPage.push(title),
  };
  const shown = new Map<string, MeetingToastItem>();
  return {
    deps,
    shown,
    shows,
    inPage,
    at: (t: number) => (now = t),
    tick: () => reminderTick(deps, shown),
  };
}

const ev = (id: string, startOffset: number, extra: Record<string, unknown> = {}) => ({
  id,
  title: "Meeting " + id,
  ts: NOW + startOffset,
  time: "10:00",
  duration_min: 30,
  ...extra,
});

describe("reminder tick", () => {
  it.each([
    ["starting in 14 minutes", ev("a", 14 * 60), true],
    ["starting in 16 minutes", ev("a", 16 * 60), false],
    ["started 20 s ago", ev("a", -20), true],
    ["started 40 s ago", ev("a", -40), false],
    ["all-day (no time)", ev("a", 60, { time: undefined }), false],
    ["a recording listed as event", ev("a", 60, { source_kind: "recording" }), false],
    ["an id beginning with rec:", ev("rec:5", 60), false],
    ["a start in milliseconds", ev("a", 0, { ts: (NOW + 300) * 1000 }), true],
  ])("%s → offered: %s", async (_name, event, offered) => {
    const w = world([event]);
    await w.tick();
    expect(w.shows.length).toBe(offered ? 1 : 0);
  });

  it("offers a meeting once, with its fields, and never again in later ticks", async () => {
    const w = world([ev("a", 600, { meeting_url: "https://teams.microsoft.com/l/x" })]);
    await w.tick();
    expect(w.shows).toEqual([
      [
        {
          id: "a",
          title: "Meeting a",
          startTs: NOW + 600,
          endTs: NOW + 600 + 1800,
          meetingUrl: "https://teams.microsoft.com/l/x",
          provider: "teams",
        },
      ],
    ]);
    expect(JSON.parse(sessionStorage.getItem("marlix:rec-prompted-events")!)).toEqual(["a"]);
    w.at(NOW + 30);
    await w.tick();
    expect(w.shows).toHaveLength(1);
  });

  it("a snoozed meeting returns at its snooze time, even after its start, but never after its end", async () => {
    const w = world([ev("a", 120)]);
    await w.tick();
    storeSnooze(sessionStorage, "a", NOW + 300);
    w.at(NOW + 299);
    await w.tick();
    expect(w.shows).toHaveLength(1);
    w.at(NOW + 300);
    await w.tick();
    expect(w.shows).toHaveLength(2);
    expect(JSON.parse(sessionStorage.getItem("marlix:rec-snoozes")!)).toEqual({});

    storeSnooze(sessionStorage, "a", NOW + 5000);
    w.at(NOW + 120 + 1801);
    await w.tick();
    expect(w.shows).toHaveLength(2);
    expect(JSON.parse(sessionStorage.getItem("marlix:rec-snoozes")!)).toEqual({});
  });

  it("lists the three earliest of four due meetings; the fourth follows once an earlier one is gone", async () => {
    const w = world([ev("d", 400), ev("a", 100), ev("c", 300), ev("b", 200)]);
    await w.tick();
    expect(w.shows[0].map((i) => i.id)).toEqual(["a", "b", "c"]);
    w.shown.delete("a");
    w.deps.fetchInbox = async () => ({ events: { upcoming: [ev("e", 500)] } });
    await w.tick();
    expect(w.shows[1].map((i) => i.id)).toEqual(["b", "c", "d"]);
  });

  it("a prompt that cannot be shown offers its meetings again in the next tick", async () => {
    const w = world([ev("a", 60)], { showFails: true });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await w.tick();
    expect(warn).toHaveBeenCalledWith("[meeting-toast] show failed");
    expect(w.shown.size).toBe(0);
    expect(JSON.parse(sessionStorage.getItem("marlix:rec-prompted-events")!)).toEqual([]);
    await w.tick();
    expect(w.deps.showPrompt).toHaveBeenCalledTimes(2);
  });

  it("a snoozed meeting whose prompt cannot be shown keeps its snooze and returns in the next tick", async () => {
    const w = world([ev("a", 120)]);
    await w.tick();
    storeSnooze(sessionStorage, "a", NOW + 300);
    w.deps.showPrompt = vi.fn(async () => {
      throw new Error("no window");
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    w.at(NOW + 300);
    await w.tick();
    // The meeting started 3 minutes ago: only its snooze can bring it back.
    expect(JSON.parse(sessionStorage.getItem("marlix:rec-snoozes")!)).toEqual({ a: NOW + 300 });
    w.deps.showPrompt = vi.fn(async (items: MeetingToastItem[]) => void w.shows.push(items));
    w.at(NOW + 330);
    await w.tick();
    expect(w.shows.map((s) => s.map((i) => i.id))).toEqual([["a"], ["a"]]);
  });

  it("outside the desktop app the in-page prompt is shown instead", async () => {
    const w = world([ev("a", 60)], { desktop: false });
    await w.tick();
    expect(w.inPage).toEqual(["Meeting a"]);
    expect(w.shows).toHaveLength(0);
  });

  it("unreadable storage counts as empty and no inbox ends the tick", async () => {
    sessionStorage.setItem("marlix:rec-prompted-events", "{not json");
    sessionStorage.setItem("marlix:rec-snoozes", "[1,2]");
    const w = world([ev("a", 60)]);
    await w.tick();
    expect(w.shows).toHaveLength(1);
    w.deps.fetchInbox = async () => null;
    await expect(w.tick()).resolves.toBeUndefined();
  });
});
