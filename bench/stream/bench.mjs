// A long answer streamed into the chat's answer renderer while a key is pressed every 50 ms, in
// Chromium and in WebKitGTK (the engine of Marlix's own windows, driven by ../hash/webkit.py):
//   bench/stream/run.sh [KILOBYTES] [CHARS_PER_FRAME] [ENGINES] [RENDERERS] [SHAPES]
// Defaults: a 42 KB answer, 24 characters a frame (the token pump's pace for a fast stream),
// "chromium,webkit", shape "sections". Shapes: sections (as the assistant writes), nested (a list
// nested by indentation line after line), closers (a run of "]"), runs ("[" and "]" runs around a
// word), pairs ("[x]" repeated); e.g. "5120 655360 chromium blocks sections" hands a 5 MB answer
// over in eight steps. For each engine and renderer ("blocks": the renderer as it is, "whole": the
// whole text parsed and cleaned again at each change, as before) it prints the longest pause of the
// main thread, the pauses over 50 ms, and how the keys reached the page: the longest wait of one
// key for the page (against its own time stamp, beyond the quickest key's) and the longest gap
// between two keys (50 ms is no delay; the driver's own pace shows there too).
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const kilobytes = Number(process.argv[2] ?? 42);
const perFrame = Number(process.argv[3] ?? 24);
const engines = (process.argv[4] ?? "chromium,webkit").split(",");
const modes = (process.argv[5] ?? "whole,blocks").split(",");
const shapes = (process.argv[6] ?? "sections").split(",");

const load = async (name) => {
  const dir = join(web, "node_modules", name);
  const main = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")).exports["."];
  const entry = typeof main === "string" ? main : (main.import?.default ?? main.import ?? main.default);
  return import(pathToFileURL(join(dir, entry)).href);
};
const { build } = await load("vite");
const react = (await load("@vitejs/plugin-react")).default;
const { openChromium, openWebKit: webkitPage, servePage } = await import(pathToFileURL(join(here, "..", "pages.mjs")).href);
const openWebKit = (url) => webkitPage(out, url);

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
  const { server, url } = await servePage(out, types);
  const open = { chromium: openChromium, webkit: openWebKit };
  try {
    for (const engine of engines) {
      if (!open[engine]) throw new Error(`no such engine: ${engine} (chromium, webkit)`);
      // A page of its own for each renderer: keys held up by one run never reach the next.
      for (const shape of shapes)
        for (const mode of modes) {
          const page = await open[engine](url);
          try {
            if (mode === modes[0] && shape === shapes[0]) console.log(`${engine}: ${await page.evaluate("navigator.userAgent")}`);
            const r = await page.evaluate(
              `window.streamAnswer(${JSON.stringify(mode)}, ${kilobytes * 1024}, ${perFrame}, ${JSON.stringify(shape)})`,
              { typing: 50 },
            );
            if (r.keys < 2) throw new Error(`the keys pressed did not reach the page (${r.keys})`);
            console.log(
              `${engine} ${shape} ${mode.padEnd(6)}: ${(r.chars / 1024).toFixed(0)} KB in ${r.frames} frames, ${(r.ms / 1000).toFixed(1)} s; ` +
                `longest main-thread pause ${r.longestPauseMs.toFixed(0)} ms, ${r.pausesOver50} pauses over 50 ms${r.pauseAt.length ? ` (chars shown:ms ${r.pauseAt.slice(0, 12).join(" ")})` : ""}; ` +
                `${r.keys} keys, the longest wait of one ${r.keyDelayMs.toFixed(0)} ms, the longest gap between two ${r.keyGapMs.toFixed(0)} ms`,
            );
          } finally {
            await page.close();
          }
        }
    }
  } finally {
    server.close();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
