import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { encodePayload } from "../../src/meeting/payload";
import { ProviderIcon } from "../../src/meeting/ProviderIcon";
import type { MarlixBridge } from "../../src/shell/bridge";
import { fakeBridge } from "./helpers";

async function mountToast(
  payload: unknown,
  handler?: Parameters<typeof fakeBridge>[0],
  changeBridge?: (b: MarlixBridge, calls: { cmd: string; args: Record<string, unknown> }[]) => void,
) {
  vi.resetModules();
  const { bridge, calls } = fakeBridge(handler);
  changeBridge?.(bridge, calls);
  (window as { __MARLIX__?: MarlixBridge }).__MARLIX__ = bridge;
  window.history.replaceState(null, "", "/meeting-toast?p=" + encodePayload(payload));
  const { MeetingToastPage } = await import("../../src/meeting/MeetingToastPage");
  render(<MeetingToastPage />);
  return { calls, cmds: () => calls.map((c) => c.cmd) };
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
    const t = await mountToast({
      kind: "reminder",
      items: [{ id: "a", title: "A", startTs: now - 290, endTs: null, meetingUrl: null, provider: null }],
    });
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(t.cmds()).not.toContain("meeting_toast_close");
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(t.cmds()).toContain("meeting_toast_close");
    expect(t.cmds()).not.toContain("meeting_action_push");
  });
});

describe("the prompt window's size and its last answer", () => {
  let height = 200;
  let observed: (() => void) | null = null;
  beforeEach(() => {
    vi.useFakeTimers();
    height = 200;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(() => ({ height }) as DOMRect);
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(cb: () => void) {
          observed = cb;
        }
        observe() {}
        disconnect() {}
      },
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("a pending shrink is dropped when the card grows back before it was sent", async () => {
    const t = await mountToast({ kind: "detected", provider: "zoom" });
    const sent = () => t.calls.filter((c) => c.cmd === "meeting_toast_resize").map((c) => c.args.height);
    expect(sent()).toEqual([216]);
    const change = (h: number, ms: number) =>
      act(async () => {
        height = h;
        observed?.();
        await vi.advanceTimersByTimeAsync(ms);
      });
    await change(100, 200); // shrinking: waits
    await change(200, 1000); // back to the size the window has: nothing to send, nothing pending
    expect(sent()).toEqual([216]);
    await change(120, 399);
    expect(sent()).toEqual([216]);
    await change(120, 1);
    expect(sent()).toEqual([216, 136]);
    await change(300, 0); // growth at once
    expect(sent()).toEqual([216, 136, 316]);
  });

  it("answering the last reminder closes the window only after the fallback event went out", async () => {
    const now = Math.floor(Date.now() / 1000);
    const t = await mountToast(
      {
        kind: "reminder",
        items: [{ id: "a", title: "A", startTs: now + 30, endTs: null, meetingUrl: null, provider: null }],
      },
      (cmd) => {
        if (cmd === "meeting_action_push") throw "no command";
        return null;
      },
      (bridge, calls) => {
        // The event bus answers late, after the command failed.
        bridge.emit = (event: string) =>
          new Promise<void>((resolve) =>
            setTimeout(() => {
              calls.push({ cmd: "emit:" + event, args: {} });
              resolve();
            }, 300),
          );
      },
    );
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Aufnehmen" }));
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(t.cmds()).not.toContain("meeting_toast_close");
    await act(async () => void (await vi.advanceTimersByTimeAsync(300)));
    const order = t
      .cmds()
      .filter((c) =>
        ["meeting_action_push", "emit:meeting-toast-action", "meeting_toast_close", "plugin:window|close"].includes(c),
      );
    expect(order).toEqual([
      "meeting_action_push",
      "emit:meeting-toast-action",
      "meeting_toast_close",
      "plugin:window|close",
    ]);
  });
});

describe("the provider tile", () => {
  it.each([
    ["zoom", "zoom"],
    ["webex", "none"],
    ["constructor", "none"],
    [null, "none"],
  ])("%s shows %s", (provider, shown) => {
    const { container } = render(<ProviderIcon provider={provider} />);
    expect(container.querySelector("[data-provider]")?.getAttribute("data-provider")).toBe(shown);
  });
});

describe("the devices chosen in the prompt", () => {
  const geraete = {
    eingabe: "Headset",
    ausgabe: null,
    liste: [
      { name: "Headset", kind: "input", is_default: true },
      { name: "USB-Mikrofon", kind: "input", is_default: false },
      { name: "Lautsprecher", kind: "output", is_default: true },
    ],
  };
  const pushed = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
    calls.filter((c) => c.cmd === "meeting_action_push").map((c) => c.args.payload as Record<string, unknown>);

  it.each([
    ["a detected call", { kind: "detected", provider: "zoom", watchProvider: "zoom", micPids: [5], geraete }, "record"],
    [
      "a reminder",
      {
        kind: "reminder",
        items: [
          { id: "e1", title: "Weekly", startTs: Math.floor(Date.now() / 1000) + 30, meetingUrl: null, provider: null },
        ],
        geraete,
      },
      "join",
    ],
  ])("travel with the join of %s", async (_name, payload, button) => {
    const t = await mountToast(payload);
    fireEvent.click(screen.getByTestId("device-block"));
    fireEvent.click(screen.getAllByTestId("device-option-input")[1]);
    await act(async () => {
      const el = button === "record" ? screen.getByTestId("record") : document.querySelector("[data-kind=join]")!;
      fireEvent.click(el);
      await Promise.resolve();
    });
    await act(async () => void (await new Promise((r) => setTimeout(r, 20))));
    const [action] = pushed(t.calls);
    expect(action.action).toBe("join");
    expect(action.micDevice).toBe("USB-Mikrofon");
    expect(action).not.toHaveProperty("sysDevice");
  });
});
