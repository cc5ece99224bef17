import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MarlixBridge } from "../../src/shell/bridge";
import { fakeBridge, fakeFetch, jsonRes, signIn } from "./helpers";

const resting = () => document.documentElement.getAttribute("data-motion") === "rest";

function setReducedMotion(reduce: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: reduce && query.includes("reduce"),
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  })) as unknown as typeof window.matchMedia;
}

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("the endless animations rest with the slow clock", () => {
  const matchMedia = window.matchMedia;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "performance", "Date"] });
    vi.resetModules();
    document.documentElement.removeAttribute("data-motion");
    setReducedMotion(false);
  });
  afterEach(() => {
    setHidden(false);
    window.matchMedia = matchMedia;
    vi.useRealTimers();
  });

  it("rests 30 s after the last input, with no motion on the clock, and wakes at the next input", async () => {
    const { startMotionRest, REST_AFTER_MS } = await import("../../src/styles/slowMotion");
    startMotionRest();
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(REST_AFTER_MS - 5_000);
    fireEvent.keyDown(window, { key: "a" });
    vi.advanceTimersByTime(REST_AFTER_MS - 1);
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(resting()).toBe(true);
    fireEvent.pointerMove(window);
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(REST_AFTER_MS);
    expect(resting()).toBe(true);
  });

  it("rests while the page is hidden and when reduced motion is asked for", async () => {
    const { startMotionRest } = await import("../../src/styles/slowMotion");
    startMotionRest();
    setHidden(true);
    expect(resting()).toBe(true);
    setHidden(false);
    expect(resting()).toBe(false);

    vi.resetModules();
    document.documentElement.removeAttribute("data-motion");
    setReducedMotion(true);
    (await import("../../src/styles/slowMotion")).startMotionRest();
    expect(resting()).toBe(true);
    fireEvent.keyDown(window, { key: "a" });
    expect(resting()).toBe(true);
  });

  it("spinners keep turning through a rest (they tell that something runs) and hold still while the page is hidden", async () => {
    const { startMotionRest, REST_AFTER_MS } = await import("../../src/styles/slowMotion");
    const hiddenMark = () => document.documentElement.hasAttribute("data-hidden");
    startMotionRest();
    vi.advanceTimersByTime(REST_AFTER_MS + 1);
    expect([resting(), hiddenMark()]).toEqual([true, false]);
    setHidden(true);
    expect(hiddenMark()).toBe(true);
    setHidden(false);
    expect(hiddenMark()).toBe(false);
  });

  it("tells the clock's own motions when it rests, the same moment the style sheet's stop", async () => {
    const { onSlowTick, REST_AFTER_MS } = await import("../../src/styles/slowMotion");
    const onRest = vi.fn(() => expect(resting()).toBe(true));
    const stop = onSlowTick(() => {}, onRest);
    vi.advanceTimersByTime(REST_AFTER_MS + 1_000);
    expect(onRest).toHaveBeenCalledTimes(1);
    stop();
  });
});

describe("the motion classes follow the states they show", () => {
  beforeEach(() => localStorage.setItem("marlix.locale", "de"));
  afterEach(() => {
    delete (window as { __MARLIX__?: MarlixBridge }).__MARLIX__;
    vi.useRealTimers();
  });

  it("the running recording control glows; paused it does not", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    signIn();
    vi.resetModules();
    let status = "recording";
    const { bridge } = fakeBridge((cmd) => {
      if (cmd === "rec_status") return { state: status, elapsed_seconds: 3 };
      if (cmd === "rec_list_orphaned") return [];
      return null;
    });
    (window as { __MARLIX__?: MarlixBridge }).__MARLIX__ = bridge;
    window.fetch = (async () => new Response(JSON.stringify({ running: false }), { status: 200 })) as typeof fetch;
    const { RecordingControl, RecordingProvider } = await import("../../src/recording/RecordingControl");
    const { I18nProvider } = await import("../../src/i18n/I18nProvider");
    render(
      <I18nProvider>
        <RecordingProvider userId="anna@example.com">
          <RecordingControl />
        </RecordingProvider>
      </I18nProvider>,
    );
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    const control = screen.getByTestId("rec-control");
    expect(control.dataset.state).toBe("recording");
    expect(control.classList).toContain("recording-border");
    status = "paused";
    fireEvent.click(control);
    expect(screen.getByTestId("rec-control").dataset.state).toBe("paused");
    expect(document.querySelector(".recording-border")).toBeNull();
  });

  it("the mail editor glows while the assistant drafts and stops when the draft is in", async () => {
    signIn();
    let answer: (r: Response) => void = () => {};
    fakeFetch((url) =>
      url.endsWith("/mail/draft-reply") ? new Promise<Response>((r) => (answer = r)) : jsonRes(200, {}),
    );
    const { MailComposer } = await import("../../src/mail/MailComposer");
    const { I18nProvider } = await import("../../src/i18n/I18nProvider");
    render(
      <I18nProvider>
        <MailComposer onClose={() => {}} />
      </I18nProvider>,
    );
    const editor = screen.getByTestId("compose-editor");
    const trigger = screen.getByTestId("assist-trigger");
    expect(trigger.querySelector(".marlix-shimmer-text")?.textContent).toBe("Mit marlix erledigen");
    fireEvent.change(screen.getByTestId("compose-body"), { target: { value: "Termin verschieben" } });
    expect(editor.classList).not.toContain("marlix-border");
    fireEvent.click(trigger);
    fireEvent.click(screen.getByTestId("assist-draft"));
    await waitFor(() => expect(editor.classList).toContain("marlix-border"));
    await act(async () => answer(jsonRes(200, { draft: "Hallo Jana, …" })));
    await waitFor(() =>
      expect((screen.getByTestId("compose-body") as HTMLTextAreaElement).value).toBe("Hallo Jana, …"),
    );
    expect(editor.classList).not.toContain("marlix-border");
  });

  it("a document preview shows the sliding bar while it loads", async () => {
    signIn();
    let answer: (r: Response) => void = () => {};
    fakeFetch(() => new Promise<Response>((r) => (answer = r)));
    const { ExcelTablePreview } = await import("../../src/preview/ExcelTablePreview");
    const { I18nProvider } = await import("../../src/i18n/I18nProvider");
    render(
      <I18nProvider>
        <ExcelTablePreview docId={3} filename="b.xlsx" />
      </I18nProvider>,
    );
    expect(screen.getByTestId("download-wait").querySelector(".animate-preview-progress")).not.toBeNull();
    await act(async () => answer(jsonRes(200, { sheets: [{ name: "A", headers: [], rows: [["x"]] }] })));
    await screen.findByTestId("sheet-grid");
    expect(document.querySelector(".animate-preview-progress")).toBeNull();
  });
});

describe("spinners and progress bars step a few times a second", () => {
  // WebKit renders the windows in software: a stepped animation costs a repaint per step, a
  // smooth one a repaint per frame (a tenth of a core for one spinner).
  const css = readFileSync(resolve(import.meta.dirname, "../../src/styles/app.css"), "utf8");
  const MAX_STEPS_PER_SECOND = 4;

  it.each([
    ["the spinner", /--animate-spin:\s*([^;]+);/],
    ["the pulse", /--animate-pulse:\s*([^;]+);/],
    ["the indeterminate bar", /\.indeterminate-bar\s*\{[^}]*animation:\s*([^;]+);/],
    ["the preview's progress", /\.animate-preview-progress\s*\{[^}]*animation:\s*([^;]+);/],
  ])("%s", (_, rule) => {
    const animation = rule.exec(css)?.[1] ?? "";
    const m = /(\d*\.?\d+)s\s+steps\((\d+)/.exec(animation);
    expect(m, animation).not.toBeNull();
    expect(Number(m![2]) / Number(m![1])).toBeLessThanOrEqual(MAX_STEPS_PER_SECOND);
  });

  it("and hold still while the page is hidden", () => {
    const rule = /((?:html\[data-hidden\][^,{]+,\s*)+)[^{]*\{[^}]*animation-play-state:\s*paused/.exec(css)?.[1] ?? "";
    for (const cls of [".animate-spin", ".animate-pulse", ".indeterminate-bar"])
      expect(rule).toContain(`html[data-hidden] ${cls}`);
  });
});
