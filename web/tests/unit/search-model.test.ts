import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  calendarEventFromHit,
  fileGlyph,
  hitAction,
  hitTitle,
  SearchScheduler,
  visibleGroups,
  wantsThumbnail,
  type SearchAnswer,
} from "../../src/search/searchModel";

function scheduler() {
  const pending: { q: string; mode: string; resolve: (a: SearchAnswer) => void }[] = [];
  const search = vi.fn(
    (q: string, mode: "keyword" | "full") => new Promise<SearchAnswer>((resolve) => pending.push({ q, mode, resolve })),
  );
  const answers: (SearchAnswer | null)[] = [];
  const loading: boolean[] = [];
  const s = new SearchScheduler(
    search,
    (a) => answers.push(a),
    (l) => loading.push(l),
  );
  return { s, search, pending, answers, loading };
}

const answer = (q: string): SearchAnswer => ({ query: q, mode: "keyword", groups: { mail: [{ title: q }] } });

describe("search timing", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("types three letters quickly: one keyword search 180 ms after the last key", () => {
    const { s, search } = scheduler();
    s.queryChanged("a", false);
    vi.advanceTimersByTime(50);
    s.queryChanged("ab", false);
    vi.advanceTimersByTime(100);
    s.queryChanged("abc", false);
    vi.advanceTimersByTime(179);
    expect(search).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(search.mock.calls).toEqual([["abc", "keyword", 8]]);
  });

  it("waits 450 ms in semantic mode and trims the query", () => {
    const { s, search } = scheduler();
    s.queryChanged("  angebot ", true);
    vi.advanceTimersByTime(449);
    expect(search).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(search.mock.calls).toEqual([["angebot", "full", 8]]);
  });

  it("switching the mode searches at once, but not with one character", () => {
    const { s, search } = scheduler();
    s.now("a", true);
    vi.runAllTimers();
    expect(search).not.toHaveBeenCalled();
    s.queryChanged("ab", false);
    s.now("ab", true);
    vi.runAllTimers();
    expect(search.mock.calls).toEqual([["ab", "full", 8]]);
  });

  it("drops the late answer of a search when the query shrank below two characters", async () => {
    const { s, pending, answers, loading } = scheduler();
    s.queryChanged("an", false);
    vi.advanceTimersByTime(180);
    expect(loading).toEqual([true]);
    s.queryChanged("a", false);
    expect(answers).toEqual([null]);
    pending[0].resolve(answer("an"));
    await vi.runAllTimersAsync();
    expect(answers).toEqual([null]);
    expect(loading).toEqual([true, false]);
  });

  it("only the newest of two overlapping searches writes the answer", async () => {
    const { s, pending, answers } = scheduler();
    s.queryChanged("an", false);
    vi.advanceTimersByTime(180);
    s.queryChanged("ang", false);
    vi.advanceTimersByTime(180);
    pending[1].resolve(answer("ang"));
    await vi.runAllTimersAsync();
    pending[0].resolve(answer("an"));
    await vi.runAllTimersAsync();
    expect(answers.map((a) => a?.query)).toEqual(["ang"]);
  });

  it("a reset forgets the pending search", () => {
    const { s, search } = scheduler();
    s.queryChanged("angebot", false);
    s.reset();
    vi.runAllTimers();
    expect(search).not.toHaveBeenCalled();
  });
});

describe("groups and hits", () => {
  it("shows the non-empty groups in their fixed order", () => {
    const a: SearchAnswer = {
      query: "x",
      mode: "keyword",
      groups: { chat: [{ id: 1 }], mail: [{ id: 2 }], files: [], unknown: [{ id: 3 }] },
    };
    expect(visibleGroups(a).map((g) => g.key)).toEqual(["mail", "chat"]);
    expect(visibleGroups(null)).toEqual([]);
  });

  it("decides what a click does", () => {
    expect(hitAction("chat", { id: 31 })).toEqual({ kind: "chat", turnId: 31 });
    expect(hitAction("chat", { id: "31", doc_id: 5 })).toEqual({ kind: "viewer", docId: 5 });
    expect(hitAction("calendar", { id: "e1", doc_id: 9 }).kind).toBe("calendar");
    expect(hitAction("files", { doc_id: 104 })).toEqual({ kind: "viewer", docId: 104 });
    expect(hitAction("files", { filename: "a.pdf" })).toEqual({ kind: "task" });
  });

  it("titles, glyphs and thumbnails", () => {
    expect([hitTitle({ title: "T", filename: "f" }), hitTitle({ filename: "f" }), hitTitle({})]).toEqual([
      "T",
      "f",
      "(ohne Titel)",
    ]);
    expect(fileGlyph("Bericht.pdf")).toEqual({ label: "PDF", color: "#dc2626" });
    expect(fileGlyph("deck.key").color).toBe("#ea580c");
    expect(fileGlyph("page.html")).toEqual({ label: "HTML", color: "#0891b2" });
    expect(fileGlyph("notes")).toEqual({ label: "", color: "#d4d4d8" });
    expect(wantsThumbnail({ doc_id: 1, filename: "a.HEIC" })).toBe(true);
    expect(wantsThumbnail({ filename: "a.png" })).toBe(false);
    expect(wantsThumbnail({ doc_id: 1, filename: "a.svg" })).toBe(false);
  });

  it("reads ten-digit starts as seconds and thirteen-digit ones as milliseconds", () => {
    const now = Date.parse("2026-12-16T12:00:00Z");
    const s = Date.parse("2026-12-16T09:00:00Z") / 1000;
    const fromSeconds = calendarEventFromHit({ id: "e1", title: "Jour fixe", when: s, permalink: "p" }, now);
    const fromMillis = calendarEventFromHit({ id: "e1", title: "Jour fixe", when: s * 1000 }, now);
    expect(fromSeconds).toEqual({
      id: "e1",
      external_id: "e1",
      title: "Jour fixe",
      ts: s,
      date: null,
      time: null,
      status: "overdue",
      permalink: "p",
      source_kind: "calendar",
    });
    expect(fromMillis.status).toBe("overdue");
    expect(calendarEventFromHit({ doc_id: 12, when: now / 1000 + 60 }, now)).toMatchObject({
      id: "12",
      external_id: null,
      title: "(ohne Titel)",
      status: "upcoming",
    });
    expect(calendarEventFromHit({}, now)).toMatchObject({ id: "", ts: null, status: "upcoming" });
  });
});
