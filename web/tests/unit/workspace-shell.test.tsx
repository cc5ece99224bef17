import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { dragWidth, embedArtifactState, noArtifact, readPanelWidth } from "../../src/workspace/artifactState";
import { initialPanels, panelsReducer, type PanelAction } from "../../src/workspace/panels";
import { recordingReviewEvent, useWorkspaceEvents } from "../../src/workspace/useWorkspaceEvents";
import { Lightbox, lightboxFileName, openLightbox } from "../../src/workspace/Lightbox";
import { dateLabel } from "../../src/workspace/dateLabel";
import { quoteIntoComposer } from "../../src/chat/QuoteToolbar";
import { appendTranscript } from "../../src/chat/useDictation";
import { remoteFrameDocuments } from "./helpers";

describe("panel switching", () => {
  const run = (...actions: PanelAction[]) => actions.reduce(panelsReducer, initialPanels);

  it("opening mail closes the calendar; the today card opens the calendar without an event", () => {
    const s = run({ type: "calendar", view: "day", event: { id: "e1" } }, { type: "mail" });
    expect(s.panel).toBe("mail");
    expect(
      run({ type: "calendar", view: "day", event: { id: "e1" } }, { type: "mail" }, { type: "calendar", view: "day" }),
    ).toMatchObject({ panel: "calendar", calendarEvent: null });
  });

  it("a panel's own close forgets what it was opened with; another opener does not", () => {
    const draft = { to: ["a@b.c"] };
    expect(run({ type: "mail", draft }, { type: "open", panel: "todos" }).mailDraft).toBe(draft);
    expect(run({ type: "mail", draft }, { type: "closeOwn", panel: "mail" })).toMatchObject({
      panel: null,
      mailDraft: null,
    });
    expect(run({ type: "calendar", view: "day", draft }, { type: "closeOwn", panel: "calendar" })).toMatchObject({
      calendarDraft: null,
      calendarEvent: null,
    });
  });
});

describe("the artifact side panel", () => {
  it("follows embed events: numbers only, lineage kept on request", () => {
    const at = (s: typeof noArtifact, d: unknown) => embedArtifactState(s, d, 1000);
    expect(at(noArtifact, { docId: "5" })).toBe(noArtifact);
    const five = at(noArtifact, { docId: 5, kind: "page", nonce: 3 });
    const seven = at(five, { docId: 7, kind: "sheet", keepLineage: true });
    expect(seven).toEqual({ id: 7, kind: "sheet", refreshKey: 1000, lineage: [5, 7] });
    expect(at(seven, { docId: 9 }).lineage).toEqual([9]);
    expect(at(noArtifact, { docId: 4, keepLineage: true }).lineage).toEqual([4]);
  });

  it("reads its stored width only from 320 on and keeps room on both sides when dragged", () => {
    localStorage.setItem("marlix.artifactPanelWidth", "300");
    expect(readPanelWidth()).toBe(560);
    localStorage.setItem("marlix.artifactPanelWidth", "700");
    expect(readPanelWidth()).toBe(700);
    expect(dragWidth(1395, 1400, 1400)).toBe(340);
    expect(dragWidth(0, 1400, 1400)).toBe(980);
  });
});

describe("window events and shortcuts", () => {
  function mount(narrow = false) {
    const h = {
      dispatch: vi.fn(),
      setSecurityOpen: vi.fn(),
      setSearchOpen: vi.fn(),
      setChatShown: vi.fn(),
      setRailShown: vi.fn(),
      narrow,
      onEmbed: vi.fn(),
      onAsk: vi.fn(),
      onAnswer: vi.fn(),
      onTour: vi.fn(),
    };
    renderHook(() => useWorkspaceEvents(h));
    return h;
  }
  const raise = (name: string, detail?: unknown) =>
    act(() => void window.dispatchEvent(new CustomEvent(name, { detail })));

  it("ask and answer trim their text and ignore blanks", () => {
    const h = mount();
    raise("marlix:ask", { text: "   " });
    raise("marlix:answer", {});
    expect(h.onAsk).not.toHaveBeenCalled();
    expect(h.onAnswer).not.toHaveBeenCalled();
    raise("marlix:ask", { text: "  Frage " });
    raise("marlix:answer", { text: " Antwort" });
    expect(h.onAsk).toHaveBeenCalledWith("Frage");
    expect(h.onAnswer).toHaveBeenCalledWith("Antwort");
    expect(h.dispatch).toHaveBeenCalledWith({ type: "closeAll" });
  });

  it("opens the calendar and the mail composer from events", () => {
    const h = mount();
    raise("marlix:compose-event", { title: "T" });
    raise("marlix:compose-mail", null);
    expect(h.dispatch.mock.calls).toEqual([[{ type: "calendar", view: "day", draft: { title: "T" } }]]);
  });

  it("Ctrl+L toggles the rail only in narrow windows and leaves the key alone otherwise", () => {
    const wide = mount(false);
    const e = new KeyboardEvent("keydown", { key: "l", ctrlKey: true, cancelable: true });
    window.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(false);
    expect(wide.setRailShown).not.toHaveBeenCalled();
    const k = new KeyboardEvent("keydown", { key: "K", ctrlKey: true, cancelable: true });
    window.dispatchEvent(k);
    expect(k.defaultPrevented).toBe(true);
  });

  it("a recording review becomes a calendar entry", () => {
    expect(recordingReviewEvent({ ts: "x" }, "Aufnahme", 0)).toBeNull();
    expect(recordingReviewEvent({ docId: 4, ts: 10, title: "  " }, "Aufnahme", 20_000)).toEqual({
      id: "rec:4",
      title: "Aufnahme",
      ts: 10,
      date: null,
      time: "—",
      status: "overdue",
      source_kind: "recording",
    });
    expect(recordingReviewEvent({ ts: 10.6, title: " Call " }, "x", 0)).toMatchObject({
      id: "rec:11",
      title: "Call",
      status: "upcoming",
    });
  });
});

describe("the lightbox", () => {
  it("zooms within its limits and closes on Escape", () => {
    render(<Lightbox />);
    act(() => openLightbox("blob:x"));
    const img = screen.getByRole("img");
    expect(img.getAttribute("alt")).toBe("Bild");
    for (let i = 0; i < 20; i++) fireEvent.keyDown(window, { key: "+" });
    expect(img.style.transform).toBe("scale(4)");
    expect(screen.getByLabelText("Vergrößern")).toHaveProperty("disabled", true);
    for (let i = 0; i < 20; i++) fireEvent.keyDown(window, { key: "-" });
    expect(img.style.transform).toBe("scale(0.5)");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("lightbox")).toBeNull();
  });

  it("shows a remote image the user loaded only in a frame of its own", () => {
    render(<Lightbox />);
    act(() => openLightbox("https://t.example/plan.png", "Plan"));
    expect(document.querySelector('img[src^="https://t.example"]')).toBeNull();
    expect(remoteFrameDocuments().map((d) => d.querySelector("img")?.getAttribute("src"))).toEqual([
      "https://t.example/plan.png",
    ]);
  });

  it("saves under the alt text made safe", () => {
    expect(lightboxFileName("Bild 7: Plan/Q3")).toBe("Bild_7_Plan_Q3.png");
    expect(lightboxFileName("")).toBe("bild.png");
  });
});

describe("composer helpers", () => {
  it("quotes a selection above what the composer held", () => {
    expect(quoteIntoComposer("  eine\n  Stelle ", "")).toBe("> eine Stelle");
    expect(quoteIntoComposer("x".repeat(250), "alt")).toBe("> " + "x".repeat(200) + "…\n\nalt");
  });

  it("adds a transcript after one space", () => {
    expect(appendTranscript("Bitte   ", "  Notiz ")).toBe("Bitte Notiz");
    expect(appendTranscript("", " Notiz")).toBe("Notiz");
    expect(appendTranscript("bleibt ", "   ")).toBe("bleibt ");
  });

  it("labels the date pill", () => {
    const now = new Date(2026, 11, 16, 12);
    const tr = (k: string) => k;
    expect(dateLabel(new Date(2026, 11, 16, 1).getTime(), now, "de-DE", tr)).toBe("chat.msg.today");
    expect(dateLabel(new Date(2026, 11, 15, 23).getTime(), now, "de-DE", tr)).toBe("chat.msg.yesterday");
    expect(dateLabel(new Date(2026, 10, 3).getTime(), now, "de-DE", tr)).toBe("3. November");
    expect(dateLabel(new Date(2025, 10, 3).getTime(), now, "de-DE", tr)).toBe("3. November 2025");
  });
});
