import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { encodePayload } from "../../src/meeting/payload";
import type { MarlixBridge } from "../../src/shell/bridge";
import { fakeBridge } from "./helpers";

async function mountToast(payload: unknown) {
  vi.resetModules();
  const { bridge, calls } = fakeBridge();
  (window as { __MARLIX__?: MarlixBridge }).__MARLIX__ = bridge;
  window.history.replaceState(null, "", "/meeting-toast?p=" + encodePayload(payload));
  const { MeetingToastPage } = await import("../../src/meeting/MeetingToastPage");
  render(<MeetingToastPage />);
  return { cmds: () => calls.map((c) => c.cmd) };
}

describe("the prompt closes itself", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ kind: "detected", provider: "zoom" }, 300_000],
    [{ kind: "app-quit", provider: "teams", reason: "mic" }, 300_000],
    [{ kind: "done", title: "Weekly", docId: 1 }, 120_000],
  ])("%j after %i ms, without sending an action", async (payload, ms) => {
    const t = await mountToast(payload);
    await act(async () => void (await vi.advanceTimersByTimeAsync(ms - 1000)));
    expect(t.cmds()).not.toContain("meeting_toast_close");
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(t.cmds()).toContain("meeting_toast_close");
    expect(t.cmds()).toContain("plugin:window|close");
    expect(t.cmds()).not.toContain("meeting_action_push");
  });

  it("a reminder closes once its last item started five minutes ago", async () => {
    const now = Math.floor(Date.now() / 1000);
    const t = await mountToast({ kind: "reminder", items: [{ id: "a", title: "A", startTs: now - 290, endTs: null, meetingUrl: null, provider: null }] });
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(t.cmds()).not.toContain("meeting_toast_close");
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(t.cmds()).toContain("meeting_toast_close");
    expect(t.cmds()).not.toContain("meeting_action_push");
  });
});
