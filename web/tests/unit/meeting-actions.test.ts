import { describe, expect, it, vi } from "vitest";
import type { MarlixBridge } from "../../src/shell/bridge";
import { fakeBridge } from "./helpers";

async function load(bridge?: MarlixBridge) {
  vi.resetModules();
  if (bridge) (window as { __MARLIX__?: MarlixBridge }).__MARLIX__ = bridge;
  return import("../../src/meeting/useMeetingLoops");
}

function events(...names: string[]) {
  const seen: [string, unknown][] = [];
  for (const n of names) window.addEventListener(n, (e) => seen.push([n, (e as CustomEvent).detail]));
  return seen;
}

describe("prompt actions in the main window", () => {
  it("a join opens its link unless the native side already did, then starts the recording", async () => {
    const { bridge, calls } = fakeBridge((cmd) => (cmd === "url_scheme_handled" ? true : null));
    const m = await load(bridge);
    const seen = events("marlix:join-meeting");
    const shown = new Map([["e1", {} as never]]);
    await m.handlePromptAction(
      { action: "join", id: "e1", title: "Weekly", url: "https://example.com/j/1", provider: null },
      shown,
    );
    await m.handlePromptAction(
      {
        action: "join",
        title: "Call",
        url: "https://example.com/j/2",
        urlHandled: true,
        provider: "zoom",
        micPids: [7],
      },
      shown,
    );
    expect(shown.size).toBe(0);
    expect(calls.filter((c) => c.cmd === "plugin:shell|open").map((c) => c.args.path)).toEqual([
      "https://example.com/j/1",
    ]);
    expect(seen).toEqual([
      ["marlix:join-meeting", { title: "Weekly", provider: null, hasUrl: true, micPids: undefined }],
      ["marlix:join-meeting", { title: "Call", provider: "zoom", hasUrl: true, micPids: [7] }],
    ]);
  });

  it("a join whose link was refused natively says so, and still records with the chosen devices", async () => {
    localStorage.setItem("marlix.locale", "de");
    const { bridge, calls } = fakeBridge(() => null);
    const m = await load(bridge);
    const seen = events("marlix:join-meeting", "marlix:toast");
    await m.handlePromptAction(
      {
        action: "join",
        id: "e2",
        title: "Lang",
        urlRefused: true,
        provider: "teams",
        micDevice: "Headset",
        sysDevice: "Box",
      },
      new Map(),
    );
    expect(calls.filter((c) => c.cmd === "plugin:shell|open")).toEqual([]);
    expect(seen).toEqual([
      [
        "marlix:toast",
        {
          toast: {
            kind: "info",
            text: "Meeting-Link nicht geöffnet",
            body: "Der Link ist länger als 8 KiB und wird deshalb nicht geöffnet. Öffne das Meeting aus dem Kalender; die Aufnahme startet trotzdem.",
          },
          durationMs: 10_000,
        },
      ],
      [
        "marlix:join-meeting",
        { title: "Lang", provider: "teams", hasUrl: true, micDevice: "Headset", sysDevice: "Box" },
      ],
    ]);
  });

  it("a snooze is stored; a prepare whose window fails shows the event in the calendar", async () => {
    const { bridge, calls } = fakeBridge((cmd) => {
      if (cmd === "vorbereiten_show") throw "no window";
      if (cmd === "plugin:window|get_all_windows") return ["main"];
      return null;
    });
    localStorage.setItem("orvix-user-id", "anna@example.com");
    const m = await load(bridge);
    const seen = events("marlix:open-calendar-event");
    await m.handlePromptAction({ action: "snooze", id: "e2", fireAtSec: 1234 }, new Map());
    expect(JSON.parse(sessionStorage.getItem("marlix:rec-snoozes")!)).toEqual({ e2: 1234 });

    await m.handlePromptAction(
      { action: "prepare", id: "e3", title: "Planung", startTs: 99, url: null, provider: "teams" },
      new Map(),
    );
    const payload = calls.find((c) => c.cmd === "vorbereiten_show")?.args.payload;
    expect(payload).toEqual({
      event: {
        id: "e3",
        external_id: "e3",
        title: "Planung",
        ts: 99,
        date: null,
        time: null,
        status: "upcoming",
        permalink: null,
        source_kind: "calendar",
      },
      startTs: 99,
      provider: "teams",
      userId: "anna@example.com",
    });
    expect(calls.map((c) => c.cmd)).toContain("plugin:window|set_focus");
    expect(seen).toEqual([["marlix:open-calendar-event", (payload as { event: unknown }).event]]);
  });

  it("open-review brings the main window forward and opens the recording", async () => {
    const m = await load(fakeBridge((cmd) => (cmd === "plugin:window|get_all_windows" ? ["main"] : null)).bridge);
    const seen = events("marlix:open-recording-review");
    await m.handlePromptAction({ action: "open-review", docId: 4711, docTs: 5, title: "Weekly" }, new Map());
    await m.handlePromptAction({ action: "open-review", title: "no doc" }, new Map());
    expect(seen).toEqual([["marlix:open-recording-review", { docId: 4711, ts: 5, title: "Weekly" }]]);
  });
});
