// The bench pages' two engines, driven alike: Chromium through the web tests' harness, and a
// WebKitGTK window (the engine of Marlix's own windows) through hash/webkit.py, which serves the
// built files under the program's own scheme. `evaluate(expr, {typing: N})` presses a key every
// N ms until the awaited value is there.
import { spawn } from "node:child_process";
import { createReadStream } from "node:fs";
import http from "node:http";
import { dirname, extname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "web");
const { openBrowser } = await import(pathToFileURL(join(web, "tests", "e2e", "harness.mjs")).href);

/** Serves the built folder `out` on a free loopback port, each file with its type from `types`;
 *  `url` is its "page.html". */
export async function servePage(out, types) {
  const server = http.createServer((q, r) => {
    const path = join(out, new URL(q.url, "http://x").pathname.replace(/\/$/, "/page.html"));
    if (!path.startsWith(out)) return r.writeHead(403).end();
    r.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" });
    createReadStream(path).on("error", () => r.end()).pipe(r);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { server, url: `http://127.0.0.1:${server.address().port}/page.html` };
}

/** The page at `url` in Chromium; `page` is Playwright's page. */
export async function openChromium(url) {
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
  return { page, evaluate, close: () => browser.close(), root: process.pid };
}

/** The page `url` names, from the built files in `dir`, in a WebKitGTK window of webkit.py's;
 *  `ask` sends the driver one request of its own. */
export async function openWebKit(dir, url) {
  const child = spawn("/usr/bin/python3", [join(here, "hash", "webkit.py"), dir, new URL(url).pathname.slice(1)], { stdio: ["pipe", "pipe", "inherit"] });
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
    ask,
    evaluate: (expr, { typing } = {}) => ask({ evaluate: expr, ...(typing ? { typing } : {}) }),
    close: () => new Promise((ok) => { child.once("exit", ok); child.stdin.end(); }),
    root: child.pid,
  };
}
