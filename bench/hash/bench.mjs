// Hashing a large attachment in the page against sha256sum on the same file, side by side:
//   bench/hash/run.sh [MEGABYTES] [ROUNDS] [ENGINES]
// ENGINES is "chromium", "webkit" (WebKitGTK, the engine of Marlix's own windows, driven by
// webkit.py) or "chromium,webkit", the default. For each engine it prints each round's times, the
// medians, the throughput ratio page/sha256sum, the longest pause of the page's main thread while
// it hashed and the longest gap between keys pressed meanwhile that reached it, how far the memory
// of the browser's processes grew meanwhile, and the page's two parts timed apart: the file's
// delivery alone and the hashing alone.
import { execFileSync } from "node:child_process";
import { mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeSync, closeSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { randomFillSync } from "node:crypto";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const megabytes = Number(process.argv[2] ?? 200);
const rounds = Number(process.argv[3] ?? 5);
const engines = (process.argv[4] ?? "chromium,webkit").split(",");

const req = createRequire(join(web, "package.json"));
const viteDir = dirname(req.resolve("vite/package.json"));
const viteMain = JSON.parse(readFileSync(join(viteDir, "package.json"), "utf8")).exports["."];
const viteEntry = typeof viteMain === "string" ? viteMain : (viteMain.import?.default ?? viteMain.import ?? viteMain.default);
const { build } = await import(pathToFileURL(join(viteDir, viteEntry)).href);
const { openChromium: chromiumPage, openWebKit: webkitPage, servePage } = await import(pathToFileURL(join(here, "..", "pages.mjs")).href);

/** The bench page in Chromium, the file set on its input. */
async function openChromium(url, file) {
  const browser = await chromiumPage(url);
  await browser.page.setInputFiles("#file", file);
  return browser;
}

/** The bench page in a WebKitGTK window of webkit.py's, served from the built files under the
 *  program's own scheme; the file reaches the input through the file chooser the input opens, as a
 *  user's pick does. */
async function openWebKit(url, file) {
  const page = await webkitPage(out, url);
  // A click that opens no chooser leaves the page waiting for ever.
  const late = new Promise((_, fail) => setTimeout(() => fail(new Error("the WebKit page opened no file chooser")), 20_000).unref());
  if ((await Promise.race([page.ask({ choose: file, input: "#file" }), late])) !== 1) throw new Error("the file did not reach the WebKit page");
  return page;
}

/** The resident memory, in MiB, of every process below `root`. */
function treeMiB(root) {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {} // gone meanwhile
  }
  let pages = 0;
  for (const [pid] of parent) {
    let p = pid;
    while (p > 1 && p !== root) p = parent.get(p) ?? 0;
    if (p !== root || pid === root) continue;
    try {
      pages += Number(readFileSync(`/proc/${pid}/statm`, "utf8").split(" ")[1]);
    } catch {}
  }
  return (pages * 4096) / 2 ** 20;
}

/** Runs `work` while the memory below `root` is sampled; answers its result and the largest
 *  growth over the memory at the start. */
async function memoryGrowth(root, work) {
  const start = treeMiB(root);
  let peak = start;
  const tick = setInterval(() => (peak = Math.max(peak, treeMiB(root))), 50);
  try {
    const result = await work();
    return [result, Math.max(peak, treeMiB(root)) - start];
  } finally {
    clearInterval(tick);
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(page, file) {
  const rows = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = process.hrtime.bigint();
    const tool = execFileSync("sha256sum", [file], { encoding: "utf8" }).split(" ")[0];
    const toolMs = Number(process.hrtime.bigint() - t0) / 1e6;
    // A key pressed every 50 ms all along, as a user typing meanwhile.
    const [r, grewMiB] = await memoryGrowth(page.root, () => page.evaluate("window.hashChosen()", { typing: 50 }));
    if (r.hex !== tool) throw new Error(`hashes differ: page ${r.hex}, sha256sum ${tool}`);
    const parts = await page.evaluate("window.hashParts()");
    if (r.busy.keys < 2) throw new Error(`the keys pressed did not reach the page (${r.busy.keys})`);
    rows.push({ toolMs, pageMs: r.ms, gap: r.busy.timerGapMs, idle: r.idle.timerGapMs, keyGap: r.busy.keyGapMs, idleKeyGap: r.idle.keyGapMs, grewMiB, ...parts });
    console.log(`round ${i + 1}: sha256sum ${toolMs.toFixed(0)} ms, page ${r.ms.toFixed(0)} ms, longest main-thread pause ${r.busy.timerGapMs.toFixed(0)} ms (idle page: ${r.idle.timerGapMs.toFixed(0)} ms), ${r.busy.keys} keys, the longest gap between two ${r.busy.keyGapMs.toFixed(0)} ms (idle page: ${r.idle.keyGapMs.toFixed(0)} ms), hashed in the worker: ${r.worker}, the browser's memory grew ${grewMiB.toFixed(0)} MiB; delivery alone ${parts.readMs.toFixed(0)} ms, hashing alone ${parts.hashMs.toFixed(0)} ms`);
  }
  const ratios = rows.map((r) => r.toolMs / r.pageMs);
  console.log(`${megabytes} MB: sha256sum ${(megabytes / (median(rows.map((r) => r.toolMs)) / 1000)).toFixed(0)} MB/s, page ${(megabytes / (median(rows.map((r) => r.pageMs)) / 1000)).toFixed(0)} MB/s`);
  console.log(`the page's parts: delivery alone ${(megabytes / (median(rows.map((r) => r.readMs)) / 1000)).toFixed(0)} MB/s, hashing alone ${(megabytes / (median(rows.map((r) => r.hashMs)) / 1000)).toFixed(0)} MB/s`);
  console.log(`throughput page/sha256sum: median ${median(ratios).toFixed(2)} (min ${Math.min(...ratios).toFixed(2)}, max ${Math.max(...ratios).toFixed(2)}); goal >= 0.5`);
  console.log(`longest main-thread pause while hashing: median ${median(rows.map((r) => r.gap)).toFixed(0)} ms (idle page: ${median(rows.map((r) => r.idle)).toFixed(0)} ms)`);
  console.log(`keys pressed every 50 ms while hashing, the longest gap between two that reached the page: median ${median(rows.map((r) => r.keyGap)).toFixed(0)} ms (idle page: ${median(rows.map((r) => r.idleKeyGap)).toFixed(0)} ms)`);
  console.log(`the browser's processes grew while hashing: median ${median(rows.map((r) => r.grewMiB)).toFixed(0)} MiB`);
}

const work = mkdtempSync(join(tmpdir(), "marlix-hash-bench-"));
const out = join(work, "out");
const file = join(work, "recording.bin");
try {
  // Random bytes: nothing compresses or repeats.
  const fd = openSync(file, "w");
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < megabytes; i++) writeSync(fd, randomFillSync(block));
  closeSync(fd);

  await build({ configFile: false, root: here, logLevel: "error", build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(here, "page.html") } } });
  const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };
  const { server, url } = await servePage(out, types);
  const open = { chromium: openChromium, webkit: openWebKit };
  try {
    for (const engine of engines) {
      if (!open[engine]) throw new Error(`no such engine: ${engine} (chromium, webkit)`);
      const page = await open[engine](url, file);
      try {
        console.log(`${engine}: ${await page.evaluate("navigator.userAgent")}`);
        await measure(page, file);
      } finally {
        await page.close();
      }
    }
  } finally {
    server.close();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
