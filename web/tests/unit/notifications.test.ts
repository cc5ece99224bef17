import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "./helpers";

class FakeEventSource {
  static opened: FakeEventSource[] = [];
  listeners: Record<string, ((e: MessageEvent) => void)[]> = {};
  closed = false;
  constructor(public url: string) {
    FakeEventSource.opened.push(this);
  }
  addEventListener(name: string, cb: (e: MessageEvent) => void) {
    (this.listeners[name] ??= []).push(cb);
  }
  close() {
    this.closed = true;
  }
  emit(name: string, data: string) {
    for (const cb of this.listeners[name] ?? []) cb({ data } as MessageEvent);
  }
}

async function load(recap: Record<string, unknown> | null, opts: { permission?: boolean; windowFails?: boolean } = {}) {
  vi.resetModules();
  FakeEventSource.opened = [];
  window.__MARLIX__ = fakeBridge().bridge;
  const mod = await import("../../src/recap/notifications");
  const deps = {
    inDesktop: () => true,
    eventSource: (url: string) => new FakeEventSource(url) as unknown as EventSource,
    ladeRecap: vi.fn(async () => recap),
    recapFensterZeigen: vi.fn(async () =>
      opts.windowFails ? { ok: false as const, fehler: "kein Fenster" } : { ok: true as const },
    ),
    meetingToastShow: vi.fn(async () => {}),
    notify: vi.fn(async () => {}),
    isPermissionGranted: vi.fn(async () => opts.permission ?? true),
    requestPermission: vi.fn(async () => "denied"),
  };
  mod.__notificationsTesting.setDeps(deps);
  return { mod, deps };
}

describe("recap content rule", () => {
  it.each([
    [{ kern: "  Kern  " }, true],
    [{ kern: "   " }, false],
    [{ punkte: ["a"] }, true],
    [{ meineAufgaben: [{}] }, true],
    [{ fremdeAufgaben: [{}] }, true],
    [{ beitraege: [1, 2] }, false],
    [{ beitraege: [1, 2, 3] }, true],
    [null, false],
  ])("%j → %s", async (recap, expected) => {
    const { mod } = await load(null);
    expect(mod.recapHasContent(recap)).toBe(expected);
  });
});

describe("finished recordings", () => {
  beforeEach(() => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  it("a recap with two turns and nothing else shows the done prompt", async () => {
    const { mod, deps } = await load({ beitraege: [1, 2] });
    await mod.handleNotification({ title: "Weekly", target_type: "recording", target_id: "42" });
    expect(deps.recapFensterZeigen).not.toHaveBeenCalled();
    expect(deps.meetingToastShow).toHaveBeenCalledWith({ kind: "done", title: "Weekly", docId: 42, docTs: null });
  });

  it("the same recording announced twice opens one recap window, carrying the user id", async () => {
    localStorage.setItem("orvix-user-id", "anna@example.com");
    const { mod, deps } = await load({ kern: "k" });
    await Promise.all([
      mod.handleNotification({ title: "A", target_type: "recording", target_id: 7 }),
      mod.handleNotification({ title: "A", target_type: "recording", target_id: 7 }),
    ]);
    expect(deps.recapFensterZeigen).toHaveBeenCalledTimes(1);
    expect(deps.recapFensterZeigen).toHaveBeenCalledWith({ kern: "k", userId: "anna@example.com" });
  });

  it("without a user id the payload has none; a failing window falls back to the prompt", async () => {
    const { mod, deps } = await load({ kern: "k" }, { windowFails: true });
    await mod.zeigeFertigeAufnahme({ docId: 9, titel: "T" });
    expect(deps.recapFensterZeigen).toHaveBeenCalledWith({ kern: "k" });
    expect(deps.meetingToastShow).toHaveBeenCalled();
  });

  it("a notification without body becomes a system notification with the title only", async () => {
    const { mod, deps } = await load(null);
    await mod.handleNotification({ title: "Erinnerung", body: null });
    expect(deps.notify).toHaveBeenCalledWith({ title: "Erinnerung", sound: "Hero" });
  });
});

describe("listener", () => {
  it("opens one stream with user id and service key; stop and start opens a new one", async () => {
    const { mod, deps } = await load({ kern: "k" });
    const stop1 = await mod.startNotificationListener("anna@example.com");
    await mod.startNotificationListener("anna@example.com");
    expect(FakeEventSource.opened).toHaveLength(1);
    expect(FakeEventSource.opened[0].url).toBe(
      "https://kb.test/notifications/stream?user_id=anna%40example.com&token=svc-key-for-tests",
    );
    FakeEventSource.opened[0].emit("notification", JSON.stringify({ title: "Hallo", body: "Welt" }));
    await vi.waitFor(() => expect(deps.notify).toHaveBeenCalledWith({ title: "Hallo", body: "Welt", sound: "Hero" }));
    stop1();
    expect(FakeEventSource.opened[0].closed).toBe(true);
    await mod.startNotificationListener("anna@example.com");
    expect(FakeEventSource.opened).toHaveLength(2);
  });

  it("without a user id or without permission no stream is opened", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { mod } = await load(null, { permission: false });
    await mod.startNotificationListener(null);
    await mod.startNotificationListener("a@x.de");
    expect(FakeEventSource.opened).toHaveLength(0);
  });
});
