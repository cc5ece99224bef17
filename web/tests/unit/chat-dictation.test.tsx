// Dictation's clip against a native side that keeps one clip at a time, as the program does: a
// start while a clip runs is refused, a cancel drops whatever runs.
import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { MarlixBridge } from "../../src/shell/bridge";
import { fakeBridge } from "./helpers";

// The page finds the desktop bridge when its modules load.
let useDictation: typeof import("../../src/chat/useDictation").useDictation;

let clipRunning = false;
let calls: { cmd: string }[] = [];

beforeEach(async () => {
  clipRunning = false;
  const fake = fakeBridge((cmd) => {
    if (cmd === "voice_start") {
      if (clipRunning) throw "Voice-Aufnahme läuft bereits";
      clipRunning = true;
      return { sample_rate: 48000, channels: 1, device: "Mikrofon" };
    }
    if (cmd === "voice_cancel") clipRunning = false;
    return null;
  });
  calls = fake.calls;
  (window as { __MARLIX__?: MarlixBridge }).__MARLIX__ = fake.bridge;
  vi.resetModules();
  ({ useDictation } = await import("../../src/chat/useDictation"));
});

const mount = () =>
  renderHook(() =>
    useDictation(
      () => "",
      () => {},
      () => {},
    ),
  );

describe("dictation's clip", () => {
  it.each([
    ["the composer goes away", (hook: ReturnType<typeof mount>) => hook.unmount()],
    ["the page is reloaded or closed", () => window.dispatchEvent(new Event("pagehide"))],
  ])("ends when %s while the microphone is on", async (_n, leave) => {
    const hook = mount();
    await act(() => hook.result.current.start());
    expect(hook.result.current.dictation).toBe(true);
    expect(clipRunning).toBe(true);
    act(() => leave(hook));
    await act(async () => {});
    expect(clipRunning).toBe(false);
    hook.unmount();
  });

  it("a start takes over a clip an earlier page left running", async () => {
    clipRunning = true;
    const hook = mount();
    await act(() => hook.result.current.start());
    expect(hook.result.current.dictation).toBe(true);
    expect(calls.map((c) => c.cmd)).toEqual(["voice_cancel", "voice_start"]);
    hook.unmount();
  });

  it("leaving without a running clip sends nothing", async () => {
    const hook = mount();
    window.dispatchEvent(new Event("pagehide"));
    hook.unmount();
    await act(async () => {});
    expect(calls).toEqual([]);
  });
});
