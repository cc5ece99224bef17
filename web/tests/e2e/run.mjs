// Page tests against the built pages and the fake servers (loopback only).
// Builds a test export whose server settings point at the fake servers.
import { existsSync, readdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "vite";
import { startFakeServers } from "../fake-servers/servers.mjs";
import { openBrowser, runTests } from "./harness.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
// E2E_OUT lets runs side by side use their own export folder.
const outDir = process.env.E2E_OUT || join(web, "test-results", "e2e-out");

if (!existsSync("/usr/bin/chromium")) {
  console.error("e2e: /usr/bin/chromium is missing (apt-get install -y chromium)");
  process.exit(1);
}

// The page server reads the export at request time, so it can start before the build.
// The build and the knowledge server share the service key; the server refuses any other.
const SERVICE_KEY = "e2e-service-key";
const servers = await startFakeServers({ pagesDir: outDir, serviceKey: SERVICE_KEY });
const { urls } = servers;
process.env.VITE_ORVIX_DEFAULT_URL = urls.knowledge;
process.env.VITE_CONTROL_PLANE_URL = urls.control;
process.env.VITE_ORVIX_SERVICE_KEY = SERVICE_KEY;
rmSync(outDir, { recursive: true, force: true });
await build({ configFile: join(web, "vite.config.ts"), logLevel: "error", build: { outDir, emptyOutDir: true } });
const home = urls.pages + "/";
const desktop = await openBrowser();
const browser = await openBrowser({ bridge: false });
const withBrowser = async (fn, { bridge = true, bridgeOptions = {} } = {}) =>
  fn(await (bridge ? desktop : browser).page(urls.pages, { answers: bridgeOptions.answers }));

const ls = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const calls = (page) => page.evaluate(() => window.__marlixTest.calls);

async function signedInAs(page, email, { locale = "de" } = {}) {
  await page.goto(home);
  await page.evaluate(
    ([k, e, l]) => {
      localStorage.setItem("orvix-server-url", k);
      localStorage.setItem("orvix-session-token", "tok-e2e");
      localStorage.setItem("orvix-workspace-id", "ws-demo");
      localStorage.setItem("orvix-user-id", e);
      if (l) localStorage.setItem("marlix.locale", l);
    },
    [urls.knowledge, email, locale],
  );
}

/** Opens the intro's short sign-in form and asks for a code for the address. */
async function openShortSignIn(page, email) {
  servers.reset();
  await page.goto(home);
  await page.evaluate(() => localStorage.setItem("marlix.locale", "de"));
  await page.reload();
  await page.getByTestId("already-in").click({ timeout: 15_000 });
  await page.getByTestId("signin-email").fill(email);
  await page.getByRole("button", { name: "Code senden" }).click();
}

// Every flow file exports a function that takes the shared context and returns [name, fn] pairs.
// E2E_FLOWS=core,chat runs only those files.
const flowDir = join(web, "tests", "e2e", "flows");
const onlyFlows = (process.env.E2E_FLOWS ?? "")
  .split(",")
  .map((s) => s.trim())
  .filter(Boolean);
const context = {
  servers,
  urls,
  home,
  serviceKey: SERVICE_KEY,
  desktop,
  browser,
  withBrowser,
  ls,
  calls,
  signedInAs,
  openShortSignIn,
};
const tests = [];
for (const file of readdirSync(flowDir)
  .filter((f) => f.endsWith(".mjs"))
  .sort()) {
  if (onlyFlows.length && !onlyFlows.includes(file.replace(/\.mjs$/, ""))) continue;
  const mod = await import(pathToFileURL(join(flowDir, file)).href);
  tests.push(...mod.default(context));
}

const failed = await runTests(tests);
await desktop.close();
await browser.close();
await servers.close();
process.exit(failed ? 1 : 0);
