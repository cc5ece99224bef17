// An automated accessibility check (axe) of every page in the states users see first: no
// violation of serious or critical impact.
import { AxeBuilder } from "@axe-core/playwright";

const b64 = (payload) => Buffer.from(JSON.stringify(payload), "utf8").toString("base64url");
const now = () => Math.floor(Date.now() / 1000);
const DEVICES = { eingabe: null, ausgabe: null, liste: [{ name: "Mikrofon", kind: "input", is_default: true }] };

// Contrast is judged on what stays on screen: a card caught halfway through its fade-in would
// count as faint text. Waits (a few seconds at most) until every frame has drawn its page and
// nothing is fading in any of them, twice in a row: no animation that ends is running (the endless
// ones, glows, stay as they are), and no element stands at an opacity between 0 and 1 set from
// script, which is how the prompt cards' motion fades them in frame by frame.
async function settled(page) {
  const busy = () => {
    if (document.readyState !== "complete" || !document.body?.querySelector(":not(script)")) return 1;
    const animations = document.getAnimations().filter((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity).length;
    const fading = [...document.querySelectorAll("[style*='opacity']")].filter((el) => {
      const o = parseFloat(el.style.opacity);
      return o > 0 && o < 1;
    }).length;
    return animations + fading;
  };
  let quiet = 0;
  for (let round = 0; round < 50 && quiet < 2; round++) {
    const counts = await Promise.all(page.frames().map((f) => f.evaluate(busy).catch(() => 0)));
    quiet = counts.every((n) => n === 0) ? quiet + 1 : 0;
    if (quiet < 2) await page.waitForTimeout(100);
  }
}

async function noSeriousViolations(page, what) {
  const result = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]).analyze();
  const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  if (bad.length) {
    const lines = bad.map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => `${n.target.join(" ")} [${n.any?.[0]?.message ?? ""}]`).join(" | ")}`);
    throw new Error(`${what}: ${bad.length} serious or critical accessibility violations\n  ${lines.join("\n  ")}`);
  }
}

export default ({ servers, urls, home, withBrowser, signedInAs }) => {
  const visit = (name, open, ready) => [
    `accessibility: ${name}`,
    () =>
      withBrowser(async (page) => {
        servers.reset();
        await open(page);
        await ready(page);
        await settled(page);
        await noSeriousViolations(page, name);
      }),
  ];
  const signedIn = (locale) => async (page) => {
    await signedInAs(page, "anna@example.com", { locale });
    await page.evaluate(() => localStorage.setItem("marlix.tour.v3", "1"));
    await page.goto(home);
  };
  const t = now();
  return [
    visit(
      "the intro",
      async (page) => {
        await page.goto(home);
        await page.evaluate(() => localStorage.setItem("marlix.locale", "de"));
        await page.reload();
      },
      (page) => page.getByTestId("already-in").waitFor({ timeout: 15_000 }),
    ),
    visit("the workspace (German)", signedIn("de"), (page) => page.getByTestId("workspace").waitFor()),
    visit("the workspace (English)", signedIn("en"), (page) => page.getByTestId("workspace").waitFor()),
    visit(
      "the recording setup",
      async (page) => {
        await signedIn("de")(page);
        await page.goto(`${urls.pages}/recording`);
      },
      (page) => page.locator("main, [data-page]").first().waitFor(),
    ),
    visit(
      "the meeting prompt",
      (page) => page.goto(`${urls.pages}/meeting-toast?p=${b64({ kind: "detected", provider: "teams", title: "Jour fixe", geraete: DEVICES })}`),
      (page) => page.locator("button").first().waitFor(),
    ),
    visit(
      "the reminder prompt",
      (page) =>
        page.goto(
          `${urls.pages}/meeting-toast?p=${b64({ kind: "reminder", items: [{ id: "a", title: "Review", startTs: t + 60, endTs: t + 1800, meetingUrl: "https://zoom.us/j/1", provider: "zoom" }], geraete: DEVICES })}`,
        ),
      (page) => page.locator("button").first().waitFor(),
    ),
    visit(
      "the recap",
      async (page) => {
        await signedIn("de")(page);
        await page.goto(`${urls.pages}/recap?p=${b64({ ...servers.state.rec.docs[4711], beitraege: [], userId: "anna@example.com" })}`);
      },
      (page) => page.getByTestId("recap-title").waitFor(),
    ),
    visit(
      "the preparation",
      async (page) => {
        await signedIn("de")(page);
        const p = { event: { id: "e1", title: "Jour fixe", attendees: ["anna@example.com"] }, startTs: t + 26 * 3600, endTs: t + 27 * 3600, provider: "teams", userId: "anna@example.com" };
        await page.goto(`${urls.pages}/vorbereiten?p=${b64(p)}`);
      },
      (page) => page.locator("button").first().waitFor(),
    ),
    visit(
      "the document viewer",
      async (page) => {
        await signedIn("de")(page);
        await page.goto(`${urls.pages}/viewer/index.html?doc_id=4711`);
      },
      (page) => page.getByTestId("viewer-page").waitFor(),
    ),
    visit("the prompt gallery", (page) => page.goto(`${urls.pages}/toaster`), (page) => page.getByTestId("toaster-tile").first().waitFor()),
  ];
};
