import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MarlixBridge, ShellEvent } from "../../src/shell/bridge";
import { signIn } from "./helpers";

type Handler = (cmd: string, args: Record<string, unknown>) => unknown;

/** A fake IPC that records calls and lets the test send native events. */
function fakeIpc(handler: Handler) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, ((e: ShellEvent) => void)[]>();
  const bridge: MarlixBridge = {
    windowLabel: "main",
    invoke: async (cmd, args) => {
      calls.push({ cmd, args: args ?? {} });
      return handler(cmd, args ?? {});
    },
    listen: async (event, cb) => {
      listeners.set(event, [...(listeners.get(event) ?? []), cb]);
      return () =>
        listeners.set(
          event,
          (listeners.get(event) ?? []).filter((x) => x !== cb),
        );
    },
    emit: async () => {},
    emitTo: async () => {},
  };
  const fire = (event: string, payload: unknown = {}) => {
    for (const cb of listeners.get(event) ?? []) cb({ event, payload });
  };
  return { bridge, calls, fire, cmds: () => calls.map((c) => c.cmd) };
}

/**
 * Mounts the workspace's recording provider with one control in it; `setShown` takes the control
 * away and brings it back, as the header does when the window crosses its narrow width.
 */
async function mount(handler: Handler) {
  vi.resetModules();
  const ipc = fakeIpc(handler);
  (window as { __MARLIX__?: MarlixBridge }).__MARLIX__ = ipc.bridge;
  const { RecordingControl, RecordingProvider } = await import("../../src/recording/RecordingControl");
  const { I18nProvider } = await import("../../src/i18n/I18nProvider");
  let setShown: (v: boolean) => void = () => {};
  function Header() {
    const [shown, set] = useState(true);
    setShown = set;
    return shown ? <RecordingControl key="wide" /> : <RecordingControl key="narrow" runningOnly />;
  }
  render(
    <I18nProvider>
      <RecordingProvider userId="anna@example.com">
        <Header />
      </RecordingProvider>
    </I18nProvider>,
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(10);
  });
  return { ...ipc, toggleControl: (v: boolean) => act(() => setShown(v)) };
}

const state = () => screen.getByTestId("rec-control").getAttribute("data-state");
const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

describe("RecordingControl with a fake IPC", () => {
  let status: string;
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    localStorage.setItem("marlix.locale", "de");
    signIn();
    status = "idle";
    window.fetch = (async () => new Response(JSON.stringify({ running: false }), { status: 200 })) as typeof fetch;
  });
  afterEach(() => vi.useRealTimers());

  const handler: Handler = (cmd) => {
    if (cmd === "rec_status") return { state: status, elapsed_seconds: 75.6 };
    if (cmd === "rec_list_orphaned") return [{ uploaded: false }, { uploaded: true }, { uploaded: false }];
    if (cmd === "rec_get_user_settings") return { mic_device: "Headset", sys_device: null };
    return null;
  };

  it("follows the status poll, counts pending uploads and holds a local change for 2500 ms", async () => {
    const ipc = await mount(handler);
    expect(state()).toBe("idle");
    expect(screen.getByTestId("rec-pending").textContent).toBe("2");
    status = "recording";
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    expect(state()).toBe("recording");
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(screen.getByTestId("rec-elapsed").textContent).toBe("1:15");

    fireEvent.click(screen.getByTestId("rec-control"));
    expect(state()).toBe("paused");
    expect(ipc.cmds()).toContain("rec_pause");
    // The engine still answers "recording" for a moment: the shown state does not flip back.
    await act(async () => void (await vi.advanceTimersByTimeAsync(2400)));
    expect(state()).toBe("paused");
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    expect(state()).toBe("recording");
  });

  it("meeting-app-quit stops and uploads only a recording started from a prompt, also when paused", async () => {
    status = "recording";
    const ipc = await mount(handler);
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    ipc.fire("rec-started");
    ipc.fire("meeting-app-quit", { provider: "zoom", reason: "mic" });
    await flush();
    expect(ipc.cmds()).not.toContain("rec_stop_and_upload");

    await act(async () => {
      window.dispatchEvent(
        new CustomEvent("marlix:join-meeting", {
          detail: { title: "Weekly", provider: "zoom", hasUrl: false, micPids: [42] },
        }),
      );
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(ipc.calls.find((c) => c.cmd === "rec_start")?.args).toEqual({ title: "Weekly", micDevice: "Headset" });
    expect(ipc.calls.find((c) => c.cmd === "meeting_watch_start")?.args).toEqual({ provider: "zoom", micPids: [42] });
    fireEvent.click(screen.getByTestId("rec-control"));
    expect(state()).toBe("paused");

    ipc.fire("meeting-app-quit", { provider: "zoom", reason: "mic" });
    await flush();
    const upload = ipc.calls.find((c) => c.cmd === "rec_stop_and_upload");
    expect(upload?.args).toEqual({
      req: { apiUrl: "https://kb.test", apiKey: "svc-key-for-tests", userId: "anna@example.com" },
    });
    expect(ipc.cmds()).toContain("meeting_watch_stop");
    expect(state()).toBe("idle");

    // The provider was cleared: a second end of meeting changes nothing.
    ipc.fire("meeting-app-quit", { provider: "zoom", reason: "window" });
    await flush();
    expect(ipc.cmds().filter((c) => c === "rec_stop_and_upload")).toHaveLength(1);
  });

  it("a join without provider and link starts no watch but is still stopped by a later meeting end", async () => {
    const ipc = await mount(handler);
    await act(async () => {
      window.dispatchEvent(
        new CustomEvent("marlix:join-meeting", { detail: { title: null, provider: null, hasUrl: false } }),
      );
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(ipc.calls.find((c) => c.cmd === "rec_start")?.args).toEqual({ title: "", micDevice: "Headset" });
    expect(ipc.cmds()).not.toContain("meeting_watch_start");
    ipc.fire("meeting-app-quit", {});
    await flush();
    expect(ipc.cmds()).toContain("rec_stop_and_upload");
  });

  it.each([
    [
      "no sound server: Kein Sound-Server erreichbar …",
      "Kein Sound-Server erreichbar (PulseAudio/PipeWire). Melde dich neu an oder starte den Sound-Dienst neu und versuche es dann noch einmal.",
    ],
    [
      "no microphone: Kein Mikrofon gefunden …",
      "Kein Mikrofon gefunden. Schließe eines an oder wähle es in den Ton-Einstellungen des Desktops unter „Eingabe“.",
    ],
    [
      "device busy: Das Mikrofon „Headset“ …",
      "Das Mikrofon lässt sich nicht öffnen — es ist belegt oder gestört. Schließe Programme, die es für sich allein nutzen, oder wähle ein anderes Mikrofon.",
    ],
    ["mic start: the engine's own words", "Die Aufnahme konnte nicht gestartet werden. Näheres steht im Protokoll."],
  ])("a join start refused with %j shows German words and opens the recording setup window", async (answer, body) => {
    const ipc = await mount((cmd, args) => {
      if (cmd === "rec_start") throw answer;
      return handler(cmd, args);
    });
    const toasts: unknown[] = [];
    window.addEventListener("marlix:toast", (e) => toasts.push((e as CustomEvent).detail));
    await act(async () => {
      window.dispatchEvent(new CustomEvent("marlix:join-meeting", { detail: { provider: "teams", hasUrl: true } }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(toasts).toEqual([{ toast: { kind: "info", text: "Aufnahme nicht gestartet", body }, durationMs: 8000 }]);
    expect(ipc.cmds()).toContain("rec_open_window");
    expect(ipc.cmds()).not.toContain("meeting_watch_start");
    expect(state()).toBe("idle");
    ipc.fire("meeting-app-quit", { provider: "teams", reason: "mic" });
    await flush();
    expect(ipc.cmds()).not.toContain("rec_stop_and_upload");
  });

  it("a join while a prompt-started recording runs leaves that recording to end with its call, and can replace it", async () => {
    let running = false;
    const ipc = await mount((cmd, args) => {
      if (cmd === "rec_start") {
        if (running) throw "already recording: Es läuft bereits eine Aufnahme.";
        running = true;
        return {};
      }
      if (cmd === "rec_stop_and_upload") {
        running = false;
        return {};
      }
      if (cmd === "rec_status") return { state: running ? "recording" : "idle", elapsed_seconds: 1 };
      return handler(cmd, args);
    });
    const { ToastHost } = await import("../../src/toast/ToastHost");
    render(<ToastHost />);
    const join = (detail: Record<string, unknown>) =>
      act(async () => {
        window.dispatchEvent(new CustomEvent("marlix:join-meeting", { detail }));
        await vi.advanceTimersByTimeAsync(0);
      });
    await join({ title: "Erstes", provider: "zoom", hasUrl: false, micPids: [7] });
    await join({ title: "Zweites", provider: "teams", hasUrl: true });
    expect(screen.getByTestId("toast-host").getAttribute("data-current")).toBe("Es läuft bereits eine Aufnahme");
    expect(ipc.cmds()).not.toContain("rec_open_window");
    expect(ipc.calls.filter((c) => c.cmd === "meeting_watch_start").map((c) => c.args)).toEqual([
      { provider: "zoom", micPids: [7] },
    ]);
    expect(state()).toBe("recording");
    // The first call ends: its recording is stopped and uploaded.
    ipc.fire("meeting-app-quit", { provider: "zoom", reason: "mic" });
    await flush();
    expect(ipc.cmds().filter((c) => c === "rec_stop_and_upload")).toHaveLength(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000))); // the question leaves
    expect(screen.queryByRole("button", { name: "Beenden & nächste starten" })).toBeNull();

    // Back to back again; this time the user stops the running one and starts the next.
    await join({ title: "Drittes", provider: "zoom", hasUrl: false, micPids: [8] });
    await join({ title: "Viertes", provider: "teams", hasUrl: true });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Beenden & nächste starten" }));
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(ipc.cmds().filter((c) => c === "rec_stop_and_upload")).toHaveLength(2);
    expect(ipc.calls.filter((c) => c.cmd === "rec_start").map((c) => c.args.title)).toEqual([
      "Erstes",
      "Zweites",
      "Drittes",
      "Viertes",
      "Viertes",
    ]);
    expect(ipc.calls.filter((c) => c.cmd === "meeting_watch_start").at(-1)?.args).toEqual({
      provider: "teams",
      micPids: null,
    });
    expect(state()).toBe("recording");
  });

  it("the devices chosen in the prompt are the recording's, the saved ones fill in the rest", async () => {
    const ipc = await mount(handler);
    await act(async () => {
      window.dispatchEvent(
        new CustomEvent("marlix:join-meeting", {
          detail: { title: "Weekly", provider: null, hasUrl: false, sysDevice: "USB-Box" },
        }),
      );
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(ipc.calls.find((c) => c.cmd === "rec_start")?.args).toEqual({
      title: "Weekly",
      micDevice: "Headset",
      sysDevice: "USB-Box",
    });
  });

  it("a failed upload shows its error, and the pending count never goes below 0", async () => {
    const ipc = await mount((cmd, args) => {
      if (cmd === "rec_stop_and_upload") throw "upload to http://x: refused";
      if (cmd === "rec_list_orphaned") return [];
      return handler(cmd, args);
    });
    const toasts: { toast: { text: string } }[] = [];
    window.addEventListener("marlix:toast", (e) => toasts.push((e as CustomEvent).detail));
    status = "paused";
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    fireEvent.click(screen.getByTestId("rec-upload"));
    await flush();
    expect(toasts.map((t) => t.toast.text)).toEqual(["Upload fehlgeschlagen: upload to http://x: refused"]);
    expect(screen.queryByTestId("rec-pending")).toBeNull();
    expect(ipc.cmds()).toContain("rec_log_tail");
  });

  it("stall and signal events become tagged toasts and are hidden again", async () => {
    const ipc = await mount(handler);
    const seen: string[] = [];
    window.addEventListener("marlix:toast", (e) =>
      seen.push(`show:${(e as CustomEvent).detail.toast.tag ?? ""}:${(e as CustomEvent).detail.toast.text}`),
    );
    window.addEventListener("marlix:toast:hide", (e) => seen.push(`hide:${(e as CustomEvent).detail.tag ?? ""}`));
    ipc.fire("rec-source-stalled", { mic: true, sys: false });
    ipc.fire("rec-source-recovered");
    ipc.fire("rec-no-signal");
    ipc.fire("rec-no-signal-cleared");
    expect(seen).toEqual([
      "show:rec-stalled:Mikrofon liefert keine Daten",
      "hide:rec-stalled",
      "show::Audio ist wieder da — Aufnahme läuft",
      "show:rec-no-signal:Kein Audio-Signal",
      "hide:rec-no-signal",
    ]);
  });

  it("a track that cannot be written shows its write error instead of the silent-source text", async () => {
    const ipc = await mount(handler);
    const bodies: string[] = [];
    window.addEventListener("marlix:toast", (e) => bodies.push(String((e as CustomEvent).detail.toast.body)));
    ipc.fire("rec-source-stalled", {
      mic: true,
      sys: false,
      error: "Aufnahme kann nicht gespeichert werden: mic.wav: No space left on device",
    });
    ipc.fire("rec-source-stalled", { mic: false, sys: true });
    expect(bodies).toEqual([
      "Aufnahme kann nicht gespeichert werden: mic.wav: No space left on device",
      "Die Aufnahme läuft weiter, aber der Ton der anderen fehlt.",
    ]);
  });
  it("a prompt-started recording survives the control being unmounted and mounted again twice", async () => {
    const ipc = await mount(handler);
    await act(async () => {
      window.dispatchEvent(
        new CustomEvent("marlix:join-meeting", {
          detail: { title: "Weekly", provider: "zoom", hasUrl: false, micPids: [7] },
        }),
      );
      await vi.advanceTimersByTimeAsync(0);
    });
    status = "recording";
    // Narrow, wide, narrow, wide: each change replaces the drawn control with a new one.
    for (const wide of [false, true, false, true]) {
      await ipc.toggleControl(wide);
      await act(async () => void (await vi.advanceTimersByTimeAsync(2600)));
      expect(state()).toBe("recording");
    }
    ipc.fire("meeting-app-quit", { provider: "zoom", reason: "mic" });
    await flush();
    expect(ipc.cmds().filter((c) => c === "rec_stop_and_upload")).toHaveLength(1);
    expect(ipc.cmds().filter((c) => c === "meeting_watch_stop")).toHaveLength(1);
  });

  it("the narrow header draws the control only while a recording runs or is paused", async () => {
    const ipc = await mount(handler);
    await ipc.toggleControl(false);
    expect(screen.queryByTestId("rec-control")).toBeNull();
    status = "paused";
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    expect(state()).toBe("paused");
  });

  it("hands the upload credentials over at once, whatever is drawn", async () => {
    const ipc = await mount(handler);
    await ipc.toggleControl(false);
    expect(ipc.calls.filter((c) => c.cmd === "rec_set_upload_credentials").map((c) => c.args)).toEqual([
      { req: { apiUrl: "https://kb.test", apiKey: "svc-key-for-tests", userId: "anna@example.com" } },
    ]);
  });

  it("upload progress is shown in its own toast, which never pushes another toast away", async () => {
    const ipc = await mount(handler);
    const { ToastHost } = await import("../../src/toast/ToastHost");
    const { showToast } = await import("../../src/toast/toast");
    render(<ToastHost />);
    const host = () => screen.getByTestId("toast-host").getAttribute("data-current");

    ipc.fire("upload-progress", { session_path: "/r/a", pct: 12.4 });
    await flush();
    expect(host()).toBe("Aufnahme wird hochgeladen 12%");
    const bar = screen.getByRole("progressbar");
    expect([
      bar.getAttribute("aria-valuenow"),
      bar.getAttribute("aria-valuemin"),
      bar.getAttribute("aria-valuemax"),
    ]).toEqual(["12", "0", "100"]);

    ipc.fire("upload-progress", { session_path: "/r/b", pct: 40 });
    await flush();
    expect(host()).toBe("2 Aufnahmen werden hochgeladen 26%");

    // A warning comes up: progress neither replaces nor hides it.
    act(() => showToast({ kind: "prompt", tag: "rec-stalled", text: "Mikrofon liefert keine Daten" }, 60_000));
    ipc.fire("upload-progress", { session_path: "/r/a", pct: 50 });
    ipc.fire("upload-progress", { session_path: "/r/a", pct: 100 });
    ipc.fire("upload-progress", { session_path: "/r/b", pct: 100 });
    await flush();
    expect(host()).toBe("Mikrofon liefert keine Daten");

    act(() => window.dispatchEvent(new CustomEvent("marlix:toast:hide", { detail: { tag: "rec-stalled" } })));
    ipc.fire("upload-progress", { session_path: "/r/c", pct: 5 });
    await flush();
    expect(host()).toBe("Aufnahme wird hochgeladen 5%");
    ipc.fire("upload-progress", { session_path: "/r/c", pct: 100 });
    await flush();
    expect(host()).toBe("");
  });

  it("an upload that fails halfway takes its progress toast with it", async () => {
    const ipc = await mount(handler);
    const { ToastHost } = await import("../../src/toast/ToastHost");
    render(<ToastHost />);
    const host = () => screen.getByTestId("toast-host").getAttribute("data-current");
    ipc.fire("upload-progress", { session_path: "/r/a", pct: 42 });
    ipc.fire("upload-progress", { session_path: "/r/b", pct: 10 });
    await flush();
    ipc.fire("upload-ended", { session_path: "/r/a", ok: false, error: "HTTP 503" });
    await flush();
    expect(host()).toBe("Aufnahme wird hochgeladen 10%");
    ipc.fire("upload-ended", { session_path: "/r/b", ok: false, error: "HTTP 503" });
    await flush();
    expect(host()).toBe("");
  });
});
