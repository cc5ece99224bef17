import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "./helpers";

async function load(desktop = true) {
  vi.resetModules();
  if (desktop) window.__MARLIX__ = fakeBridge().bridge;
  const mod = await import("../../src/lib/appLog");
  const sent: [string, string][] = [];
  let clock = 1_000_000;
  mod.__appLogTesting.setClock(() => clock);
  mod.__appLogTesting.setLoader(async () => ({
    info: (m) => void sent.push(["info", m]),
    warn: (m) => void sent.push(["warn", m]),
    error: (m) => void sent.push(["error", m]),
  }));
  return { mod, sent, advance: (ms: number) => (clock += ms) };
}

describe("AppLog", () => {
  beforeEach(() => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("cuts floods: four lines and one notice within 60 s, then starts over", async () => {
    const { mod, sent, advance } = await load();
    await mod.initAppLog();
    sent.length = 0;
    for (let i = 0; i < 7; i++) mod.appLog("Mikrofon weg", "warn");
    expect(sent).toEqual([
      ["warn", "Mikrofon weg"],
      ["warn", "Mikrofon weg"],
      ["warn", "Mikrofon weg"],
      ["warn", "Mikrofon weg"],
      ["info", "(weitere identische Meldungen werden 60s unterdrückt: Mikrofon weg)"],
    ]);
    advance(61_000);
    mod.appLog("Mikrofon weg", "warn");
    expect(sent.at(-1)).toEqual(["warn", "Mikrofon weg"]);
  });

  it("messages equal in their first 200 characters count as the same line", async () => {
    const { mod, sent } = await load();
    await mod.initAppLog();
    sent.length = 0;
    const base = "x".repeat(200);
    for (let i = 0; i < 6; i++) mod.appLog(base + i);
    expect(sent.filter(([, m]) => m.startsWith("xxx"))).toHaveLength(4);
  });

  it("keeps the first 200 lines written before the service is ready, in order", async () => {
    const { mod, sent } = await load();
    for (let i = 0; i < 250; i++) mod.appLog(`line ${i}`);
    expect(mod.__appLogTesting.bufferSize()).toBe(200);
    await mod.initAppLog();
    const lines = sent.filter(([, m]) => m.startsWith("line "));
    expect(lines).toHaveLength(200);
    expect(lines[0][1]).toBe("line 0");
    expect(lines[199][1]).toBe("line 199");
  });

  it("forwards console warnings, rejected promises and the page start", async () => {
    const { mod, sent } = await load();
    await mod.initAppLog();
    console.warn("achtung", { a: 1 }, new TypeError("kaputt"));
    window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: new RangeError("zu groß") }));
    expect(sent).toContainEqual(["info", "UI geladen — /"]);
    expect(sent).toContainEqual(["warn", 'console.warn: achtung {"a":1} TypeError: kaputt']);
    expect(sent).toContainEqual(["error", "Abgelehntes Promise: RangeError: zu groß"]);
  });

  it("never forwards a token, key or code", async () => {
    const { mod, sent } = await load();
    localStorage.setItem("orvix-session-token", "tok-secret-123");
    await mod.initAppLog();
    mod.recLog("upload mit tok-secret-123 und Authorization: Bearer abc.def");
    mod.appLog('antwort {"token":"zzz","code":"123456","pre_auth_token":"pre-1"} ?token=qqq&user_id=a');
    mod.appLog("svc svc-key-for-tests");
    const text = sent.map(([, m]) => m).join("\n");
    for (const secret of ["tok-secret-123", "abc.def", "zzz", "123456", "pre-1", "qqq", "svc-key-for-tests"]) {
      expect(text).not.toContain(secret);
    }
    expect(text).toContain("REC-UI upload mit [redacted]");
    expect(text).toContain("user_id=a");
  });

  it("does nothing in a plain browser", async () => {
    const { mod, sent } = await load(false);
    mod.recLog("x");
    await mod.initAppLog();
    console.warn("y");
    expect(sent).toEqual([]);
    expect(mod.__appLogTesting.bufferSize()).toBe(0);
  });

  it("a failing logger load leaves nothing hooked and keeps the buffer", async () => {
    const { mod } = await load();
    mod.__appLogTesting.setLoader(async () => {
      throw new Error("no service");
    });
    mod.appLog("früh");
    await mod.initAppLog();
    expect(mod.__appLogTesting.bufferSize()).toBe(1);
  });
});
