import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "./helpers";

async function load(overrides: Record<string, unknown> = {}) {
  vi.resetModules();
  window.__MARLIX__ = fakeBridge().bridge;
  const mod = await import("../../src/updates/updateController");
  const toasts: { text: string; kind: string; ms?: number }[] = [];
  window.addEventListener("marlix:toast", (e) => {
    const d = (e as CustomEvent).detail;
    toasts.push({ text: d.toast.text, kind: d.toast.kind, ms: d.durationMs });
  });
  const events: string[] = [];
  window.addEventListener("marlix:update-downloading", () => events.push("downloading"));
  window.addEventListener("marlix:update-ready", () => events.push("ready"));
  window.addEventListener("marlix:update-available", (e) =>
    events.push("available " + JSON.stringify((e as CustomEvent).detail)),
  );
  window.addEventListener("marlix:update-failed", (e) => events.push("failed " + (e as CustomEvent).detail.message));
  let menu: (() => void) | null = null;
  let clock = 1_000_000;
  const deps = {
    check: vi.fn(async () => ({ version: "2.0.0" })),
    downloadAndInstall: vi.fn(async () => {}),
    recordingState: vi.fn(async () => "idle"),
    appVersion: vi.fn(async () => "1.4.0"),
    relaunch: vi.fn(async () => {}),
    listenMenu: vi.fn(async (cb: () => void) => {
      menu = cb;
    }),
    inDesktop: () => true,
    now: () => clock,
    ...overrides,
  };
  mod.__updateTesting.setDeps(deps);
  return { mod, deps, toasts, events, menu: () => menu!(), advance: (ms: number) => (clock += ms) };
}

describe("UpdateController", () => {
  beforeEach(() => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  it("installs a found update and stays staged", async () => {
    const { mod, deps, events } = await load();
    expect(await mod.runCheck()).toBe("staged");
    expect(events).toEqual(["downloading", "ready"]);
    expect(mod.isUpdateStaged()).toBe(true);
    expect(await mod.runCheck()).toBe("staged");
    expect(deps.check).toHaveBeenCalledTimes(1);
  });

  it.each(["recording", "paused"])("defers while the recording is %s", async (state) => {
    const { mod, deps } = await load({ recordingState: vi.fn(async () => state) });
    expect(await mod.runCheck()).toBe("deferred");
    expect(deps.downloadAndInstall).not.toHaveBeenCalled();
  });

  it("a failing status request does not block the update; a second check while one runs is busy", async () => {
    let release: () => void = () => {};
    const { mod } = await load({
      recordingState: vi.fn(async () => {
        throw new Error("no native");
      }),
      downloadAndInstall: vi.fn(() => new Promise<void>((r) => (release = r))),
    });
    const first = mod.runCheck();
    await vi.waitFor(() => expect(mod.isUpdateDownloading()).toBe(true));
    expect(await mod.runCheck()).toBe("busy");
    release();
    expect(await first).toBe("staged");
  });

  it("a failed download is not staged, is said to the banner, and the next check starts over", async () => {
    const install = vi
      .fn()
      .mockRejectedValueOnce(new Error("Die Update-Signatur passt nicht"))
      .mockResolvedValueOnce(undefined);
    const { mod, events } = await load({ downloadAndInstall: install });
    expect(await mod.runCheck()).toBe("error");
    expect(events).toEqual(["downloading", "failed Die Update-Signatur passt nicht"]);
    expect(mod.isUpdateStaged()).toBe(false);
    expect(mod.isUpdateDownloading()).toBe(false);
    expect(await mod.runCheck()).toBe("staged");
  });

  // Where the program cannot replace itself (the Debian package, a read-only folder) the check
  // says which version is there and how to get it; nothing is downloaded, no restart offered,
  // and the same version is not said again at every check.
  it("an update this installation cannot install is said with the way to get it, once per version", async () => {
    const how =
      "Marlix ist als Paket installiert und ersetzt sich nicht selbst: Installiere die neue Version über die Paketverwaltung deines Systems.";
    const check = vi.fn(async () => ({ version: "2.0.0", manual: how }));
    const { mod, deps, events, toasts, menu } = await load({ check });
    expect(await mod.runCheck()).toBe("manual");
    expect(await mod.runCheck()).toBe("manual");
    expect(deps.downloadAndInstall).not.toHaveBeenCalled();
    expect(mod.isUpdateStaged()).toBe(false);
    expect(mod.manualUpdate()).toEqual({ version: "2.0.0", how });
    expect(events).toEqual(["available " + JSON.stringify({ version: "2.0.0", how })]);
    check.mockResolvedValueOnce({ version: "2.1.0", manual: how });
    await mod.checkForUpdateOnStartup();
    expect(events).toHaveLength(2);
    // The menu's check says it in a toast.
    menu();
    await vi.waitFor(() => expect(toasts.at(-1)?.text).toBe("Marlix 2.0.0 ist verfügbar. " + how));
    expect(deps.downloadAndInstall).not.toHaveBeenCalled();
    expect(deps.relaunch).not.toHaveBeenCalled();
  });

  it("shows the failure toast for the check at start only", async () => {
    vi.useFakeTimers();
    const { mod, toasts } = await load({ check: vi.fn(async () => Promise.reject(new Error("offline"))) });
    await mod.checkForUpdateOnStartup();
    expect(toasts).toEqual([{ text: "Update fehlgeschlagen: offline", kind: "info", ms: 8000 }]);
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(toasts).toHaveLength(1);
  });

  it("focus checks at most once a minute", async () => {
    const { mod, deps, advance } = await load({ check: vi.fn(async () => null) });
    await mod.checkForUpdateOnStartup();
    expect(deps.check).toHaveBeenCalledTimes(1);
    // Each focus is let to finish its check before the next, so a second check is never merely "busy".
    const focus = async () => {
      window.dispatchEvent(new Event("focus"));
      await vi.waitFor(() => expect(mod.__updateTesting.state().checking).toBe(false));
    };
    advance(30_000);
    await focus();
    expect(deps.check, "30 s after the last check").toHaveBeenCalledTimes(1);
    advance(31_000);
    await focus();
    expect(deps.check, "61 s after the last check").toHaveBeenCalledTimes(2);
    await focus();
    expect(deps.check, "right after that check").toHaveBeenCalledTimes(2);
  });

  it.each([
    {
      name: "up to date",
      deps: { check: vi.fn(async () => null) },
      last: { text: "Marlix ist aktuell (v1.4.0)", kind: "success", ms: 5000 },
    },
    {
      name: "deferred",
      deps: { recordingState: vi.fn(async () => "recording") },
      last: { text: "Update gefunden — wird nach der Aufnahme installiert", kind: "info", ms: 7000 },
    },
    {
      name: "error",
      deps: { check: vi.fn(async () => Promise.reject(new Error("x".repeat(300)))) },
      last: { text: "Update fehlgeschlagen: " + "x".repeat(140), kind: "info", ms: 8000 },
    },
    {
      name: "unknown version",
      deps: { check: vi.fn(async () => null), appVersion: vi.fn(async () => Promise.reject(new Error("no"))) },
      last: { text: "Marlix ist aktuell ", kind: "success", ms: 5000 },
    },
  ])("menu check: $name", async ({ deps, last }) => {
    const { mod, toasts } = await load(deps);
    mod.__updateTesting.state();
    await mod.__updateTesting.manualCheck();
    expect(toasts[0]).toMatchObject({ text: "Suche nach Updates …", kind: "loading" });
    expect(toasts.at(-1)).toEqual(last);
  });

  it("menu check while installing shows the download toast and starts no check", async () => {
    let release: () => void = () => {};
    const { mod, deps, toasts } = await load({
      downloadAndInstall: vi.fn(() => new Promise<void>((r) => (release = r))),
    });
    const running = mod.runCheck();
    await vi.waitFor(() => expect(mod.isUpdateDownloading()).toBe(true));
    await mod.__updateTesting.manualCheck();
    expect(toasts).toEqual([{ text: "Update wird geladen …", kind: "loading", ms: 3600 }]);
    expect(deps.check).toHaveBeenCalledTimes(1);
    release();
    await running;
  });

  it.each([
    ["de", "Dieser Build erhält keine Updates"],
    ["en", "This build receives no updates"],
  ])("a build without an update source never checks; the menu says so (%s)", async (locale, text) => {
    vi.useFakeTimers();
    const { mod, deps, toasts, menu, advance } = await load({ configured: vi.fn(async () => false) });
    (await import("../../src/i18n/LocaleState")).setLang(locale as "de" | "en");
    await mod.checkForUpdateOnStartup();
    await vi.advanceTimersByTimeAsync(15 * 60_000);
    advance(15 * 60_000);
    window.dispatchEvent(new Event("focus"));
    expect(await mod.runCheck()).toBe("unconfigured");
    expect(deps.check).not.toHaveBeenCalled();
    expect(toasts).toEqual([]);
    menu();
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.check).not.toHaveBeenCalled();
    expect(toasts).toEqual([{ text, kind: "info", ms: 6000 }]);
    vi.useRealTimers();
  });

  it("outside the desktop app nothing runs", async () => {
    const { mod, deps } = await load({ inDesktop: () => false });
    await mod.checkForUpdateOnStartup();
    expect(await mod.runCheck()).toBe("none");
    expect(deps.check).not.toHaveBeenCalled();
  });

  it.each([
    ["5", 300_000],
    ["0", 180_000],
    ["-2", 180_000],
    ["abc", 180_000],
    ["", 180_000],
  ])("interval setting %s", async (v, ms) => {
    const { mod } = await load();
    expect(mod.checkIntervalMs(v)).toBe(ms);
  });
});
