// A small runner for page tests: Debian's Chromium through playwright-core,
// the built pages and the fake servers on loopback, a fake shell bridge.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Defines the shell's bridge before any page script runs; records every call. */
export function fakeBridgeScript({ windowLabel = "main", answers = {} } = {}) {
  return `(() => {
    let answers = ${JSON.stringify(answers)};
    try { answers = { ...answers, ...JSON.parse(localStorage.getItem("e2e-bridge-answers") || "{}") }; } catch {}
    const calls = [];
    const listeners = {};
    const storageOrder = [];
    const origSet = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) { storageOrder.push(k); return origSet.call(this, k, v); };
    Object.defineProperty(window, "__marlixTest", { value: { calls, storageOrder }, enumerable: false });
    const bridge = {
      windowLabel: ${JSON.stringify(windowLabel)},
      invoke(cmd, args) {
        calls.push({ cmd, args: args ?? {} });
        if (Object.prototype.hasOwnProperty.call(answers, cmd)) {
          const a = answers[cmd];
          if (a && typeof a === "object" && "__reject" in a) return Promise.reject(a.__reject);
          return Promise.resolve(a);
        }
        return Promise.resolve(null);
      },
      listen(event, cb) {
        (listeners[event] ??= []).push(cb);
        return Promise.resolve(() => { listeners[event] = (listeners[event] || []).filter((x) => x !== cb); });
      },
      emit(event, payload) { calls.push({ cmd: "emit", args: { event, payload } }); return Promise.resolve(); },
      emitTo(label, event, payload) { calls.push({ cmd: "emitTo", args: { label, event, payload } }); return Promise.resolve(); },
      __dispatch(event, payload) { for (const cb of listeners[event] || []) cb({ event, payload, windowLabel: ${JSON.stringify(windowLabel)} }); },
    };
    Object.defineProperty(window, "__MARLIX__", { value: Object.freeze(bridge), enumerable: false, writable: false, configurable: false });
  })();`;
}

/** One browser profile (a new empty folder) for a group of tests. */
export async function openBrowser({ bridge = true, bridgeOptions = {} } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "marlix-e2e-"));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1240, height: 780 },
    locale: "de-DE",
    // Revealed texts show at once; the reveal timings are not what these tests check.
    reducedMotion: "reduce",
  });
  if (bridge) await context.addInitScript({ content: fakeBridgeScript(bridgeOptions) });
  return {
    context,
    /** A new tab with the origin's storage emptied (and optional bridge answers). */
    async page(origin, { answers } = {}) {
      for (const p of context.pages()) await p.close().catch(() => {});
      const page = await context.newPage();
      page.setDefaultTimeout(20_000);
      await page.goto(origin + "/404.html");
      await page.evaluate((a) => {
        localStorage.clear();
        sessionStorage.clear();
        if (a) localStorage.setItem("e2e-bridge-answers", JSON.stringify(a));
      }, answers ?? null);
      return page;
    },
    async close() {
      await context.close().catch(() => {});
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export class AssertionError extends Error {}

export function expectEqual(actual, expected, what = "value") {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new AssertionError(`${what}: expected ${e}, got ${a}`);
}

export async function runTests(tests) {
  let failed = 0;
  const only = process.env.E2E_ONLY;
  for (const [name, fn] of tests) {
    if (only && !name.includes(only)) continue;
    const started = Date.now();
    try {
      await fn();
      console.log(`  ✓ ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed += 1;
      console.log(
        `  ✗ ${name}\n      ${String(e?.stack ?? e)
          .split("\n")
          .slice(0, 6)
          .join("\n      ")}`,
      );
    }
  }
  console.log(failed ? `\n${failed} failed` : "\nall passed");
  return failed;
}
