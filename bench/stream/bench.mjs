// A long answer streamed into the chat's answer renderer while a key is pressed every 50 ms, in
// Chromium and in WebKitGTK (the engine of Marlix's own windows, driven by ../hash/webkit.py):
//   bench/stream/run.sh [KILOBYTES] [CHARS_PER_FRAME] [ENGINES] [RENDERERS]
// Defaults: a 42 KB answer, 24 characters a frame (the token pump's pace for a fast stream),
// "chromium,webkit". For each engine and renderer ("blocks": the renderer as it is, "whole": the
// whole text parsed and cleaned again at each change, as before) it prints the longest pause of the
// main thread, the pauses over 50 ms, and how late the keys reached the page (the longest delay of
// one key against its own time stamp, and the longest gap between two keys; 50 ms is no delay).
import { spawn } from "node:child_process";
import { createReadStream, mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const kilobytes = Number(process.argv[2] ?? 42);
const perFrame = Number(process.argv[3] ?? 24);
const engines = (process.argv[4] ?? "chromium,webkit").split(",");
const modes = (process.argv[5] ?? "whole,blocks").split(",");

const req = createRequire(join(web, "package.json"));
const load = async (name) => {
  const dir = join(web, "node_modules", name);
  const main = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")).exports["."];
  const entry = typeof main === "string" ? main : (main.import?.default ?? main.import ?? main.default);
  return import(pathToFileURL(join(dir, entry)).href);
};
const { build } = await load("vite");
const react = (await load("@vitejs/plugin-react")).default;
const { openBrowser } = await import(pathToFileURL(join(web, "tests", "e2e", "harness.mjs")).href);

async function openChromium(url) {
  const browser = await openBrowser({ bridge: false });
  const page = await browser.page(new URL(url).origin);
  await page.goto(url);
  const evaluate = async (expr, { typing } = {}) => {
    let on = Boolean(typing);
    const keys = (async () => {
      while (on) {
        await page.keyboard.press("a");
        await new Promise((r) => setTimeout(r, typing));
      }
    })();
    try {
      return await page.evaluate(expr);
    } finally {
      on = false;
      await keys;
    }
  };
  return { evaluate, close: () => browser.close() };
}

async function openWebKit(url) {
  const child = spawn("/usr/bin/python3", [join(here, "..", "hash", "webkit.py"), out, new URL(url).pathname.slice(1)], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => {
    const { value, done } = await lines.next();
    if (done) throw new Error("the WebKit driver ended");
    return JSON.parse(value);
  };
  const ask = async (request) => {
    child.stdin.write(JSON.stringify(request) + "\n");
    const a = await next();
    if ("error" in a) throw new Error(`WebKit: ${a.error}`);
    return a.value;
  };
  if ((await next()) !== "ready") throw new Error("the WebKit page did not load");
  return {
    evaluate: (expr, { typing } = {}) => ask({ evaluate: expr, ...(typing ? { typing } : {}) }),
    close: () => new Promise((ok) => { child.once("exit", ok); child.stdin.end(); }),
  };
}

const work = mkdtempSync(join(tmpdir(), "marlix-stream-bench-"));
const out = join(work, "out");
try {
  await build({
    configFile: false,
    root: here,
    logLevel: "error",
    plugins: [react()],
    resolve: { alias: [{ find: /^(react|react-dom|react-markdown|remark-gfm|rehype-raw|dompurify)(\/.*)?$/, replacement: join(web, "node_modules", "$1$2") }] },
    build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(here, "page.html") } },
  });
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  const server = http.createServer((q, r) => {
    const path = join(out, new URL(q.url, "http://x").pathname.replace(/\/$/, "/page.html"));
    if (!path.startsWith(out)) return r.writeHead(403).end();
    r.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" });
    createReadStream(path).on("error", () => r.end()).pipe(r);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const url = `http://127.0.0.1:${server.address().port}/page.html`;
  const open = { chromium: openChromium, webkit: openWebKit };
  try {
    for (const engine of engines) {
      if (!open[engine]) throw new Error(`no such engine: ${engine} (chromium, webkit)`);
      const page = await open[engine](url);
      try {
        console.log(`${engine}: ${await page.evaluate("navigator.userAgent")}`);
        for (const mode of modes) {
          const r = await page.evaluate(`window.streamAnswer(${JSON.stringify(mode)}, ${kilobytes * 1024}, ${perFrame})`, { typing: 50 });
          if (r.keys < 2) throw new Error(`the keys pressed did not reach the page (${r.keys})`);
          console.log(
            `${engine} ${mode.padEnd(6)}: ${(r.chars / 1024).toFixed(0)} KB in ${r.frames} frames, ${(r.ms / 1000).toFixed(1)} s; ` +
              `longest main-thread pause ${r.longestPauseMs.toFixed(0)} ms, ${r.pausesOver50} pauses over 50 ms${r.pauseAt.length ? ` (chars shown:ms ${r.pauseAt.slice(0, 12).join(" ")})` : ""}; ` +
              `${r.keys} keys, the latest ${r.keyDelayMs.toFixed(0)} ms late, the longest gap between two ${r.keyGapMs.toFixed(0)} ms`,
          );
        }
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
