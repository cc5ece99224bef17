// Hashing a large attachment in the page against sha256sum on the same file, side by side:
//   bench/hash/run.sh [MEGABYTES] [ROUNDS]
// Prints each round's times, the medians, the throughput ratio page/sha256sum, the longest
// pause of the page's main thread while it hashed, and the page's two parts timed apart: the
// file's delivery alone and the hashing alone.
import { execFileSync } from "node:child_process";
import { createReadStream, mkdtempSync, openSync, readFileSync, rmSync, writeSync, closeSync } from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { randomFillSync } from "node:crypto";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const megabytes = Number(process.argv[2] ?? 200);
const rounds = Number(process.argv[3] ?? 5);

const req = createRequire(join(web, "package.json"));
const viteDir = dirname(req.resolve("vite/package.json"));
const viteMain = JSON.parse(readFileSync(join(viteDir, "package.json"), "utf8")).exports["."];
const viteEntry = typeof viteMain === "string" ? viteMain : (viteMain.import?.default ?? viteMain.import ?? viteMain.default);
const { build } = await import(pathToFileURL(join(viteDir, viteEntry)).href);
const { openBrowser } = await import(pathToFileURL(join(web, "tests", "e2e", "harness.mjs")).href);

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
  const server = http.createServer((q, r) => {
    const path = join(out, new URL(q.url, "http://x").pathname.replace(/\/$/, "/page.html"));
    if (!path.startsWith(out)) return r.writeHead(403).end();
    r.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" });
    createReadStream(path).on("error", () => r.end()).pipe(r);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const browser = await openBrowser({ bridge: false });
  const page = await browser.page(`http://127.0.0.1:${server.address().port}`);
  await page.goto(`http://127.0.0.1:${server.address().port}/page.html`);
  await page.setInputFiles("#file", file);

  const rows = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = process.hrtime.bigint();
    const tool = execFileSync("sha256sum", [file], { encoding: "utf8" }).split(" ")[0];
    const toolMs = Number(process.hrtime.bigint() - t0) / 1e6;
    const r = await page.evaluate(() => window.hashChosen());
    if (r.hex !== tool) throw new Error(`hashes differ: page ${r.hex}, sha256sum ${tool}`);
    const parts = await page.evaluate(() => window.hashParts());
    rows.push({ toolMs, pageMs: r.ms, gap: r.longestGapMs, idle: r.idleGapMs, ...parts });
    console.log(`round ${i + 1}: sha256sum ${toolMs.toFixed(0)} ms, page ${r.ms.toFixed(0)} ms, longest main-thread pause ${r.longestGapMs.toFixed(0)} ms (idle page: ${r.idleGapMs.toFixed(0)} ms), hashed in the worker: ${r.worker}; delivery alone ${parts.readMs.toFixed(0)} ms, hashing alone ${parts.hashMs.toFixed(0)} ms`);
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const ratios = rows.map((r) => r.toolMs / r.pageMs);
  console.log(`${megabytes} MB: sha256sum ${(megabytes / (median(rows.map((r) => r.toolMs)) / 1000)).toFixed(0)} MB/s, page ${(megabytes / (median(rows.map((r) => r.pageMs)) / 1000)).toFixed(0)} MB/s`);
  console.log(`the page's parts: delivery alone ${(megabytes / (median(rows.map((r) => r.readMs)) / 1000)).toFixed(0)} MB/s, hashing alone ${(megabytes / (median(rows.map((r) => r.hashMs)) / 1000)).toFixed(0)} MB/s`);
  console.log(`throughput page/sha256sum: median ${median(ratios).toFixed(2)} (min ${Math.min(...ratios).toFixed(2)}, max ${Math.max(...ratios).toFixed(2)}); goal >= 0.5`);
  console.log(`longest main-thread pause while hashing: median ${median(rows.map((r) => r.gap)).toFixed(0)} ms (idle page: ${median(rows.map((r) => r.idle)).toFixed(0)} ms)`);
  await browser.close();
  server.close();
} finally {
  rmSync(work, { recursive: true, force: true });
}
