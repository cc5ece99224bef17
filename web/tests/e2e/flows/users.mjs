// Two users one after the other in the same window, without a reload in between: what the page
// kept of the first (projects, threads, the server address) never reaches the second.
import { expectEqual } from "../harness.mjs";
import { SIGN_IN_CODE } from "../../fake-servers/servers.mjs";

export default ({ servers, home, withBrowser, signedInAs }) => {
  /** The project choices of the first to-do in the to-dos panel, then the panel closed again. */
  async function badgeChoices(page) {
    await page.getByTestId("todos-card").locator("span", { hasText: "To-dos" }).click();
    const panel = page.getByTestId("todos-panel");
    await panel.waitFor();
    const row = panel.getByTestId("todo-row").first();
    await row.getByTestId("todo-expand").click();
    const select = row.getByTestId("todo-badge");
    await select.waitFor();
    // The choices arrive with the project read; wait until more than "none" and "new" are there.
    for (let i = 0; i < 100 && (await select.locator("option").count()) <= 2; i++) await page.waitForTimeout(100);
    const choices = (await select.locator("option").allTextContents()).map((t) => t.replace(/^[\s↳]+/, ""));
    await panel.getByRole("button", { name: "Zurück" }).click();
    await panel.waitFor({ state: "detached" });
    return choices;
  }

  return [
    [
      "a newcomer signed in after a sign-out, without a reload, sees only their own projects and sends only their own session",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.sessions["tok-e2e"] = "anna@example.com";
          await signedInAs(page, "anna@example.com");
          await page.evaluate(() => {
            localStorage.setItem("marlix.tour.v3", "1");
            localStorage.setItem("marlix-beta-terms-accepted-version", "1.1");
          });
          await page.goto(home);
          await page.getByTestId("workspace").waitFor();
          const annas = await badgeChoices(page);
          expect(annas.includes("Kunde A"), "Anna's project offered: " + JSON.stringify(annas));

          await page.getByTestId("account-button").click();
          await page.getByTestId("sign-out").click();
          await page.locator('[data-testid="onboarding"]').waitFor();
          const signedOutAt = servers.requests({ server: "knowledge" }).length;
          // From here on the server holds the newcomer's projects only.
          servers.state.todos.projects = [{ name: "Projekt Nordlicht", parent: null }];
          servers.state.todos.orgs = [{ name: "Nordlicht", is_self: true }];
          const navigations = [];
          page.on("framenavigated", (f) => f === page.mainFrame() && navigations.push(f.url()));

          await page.getByTestId("get-started").click();
          await page.getByTestId("invite-input").fill("MLX-DEMO2026");
          await page.getByTestId("invite-submit").click();
          await page.locator('[data-phase="about"]').waitFor();
          await page.getByTestId("about-continue").click({ timeout: 15_000 });
          await page.getByTestId("answer-input").fill("nina@example.com");
          await page.getByTestId("answer-submit").click();
          await page.getByTestId("code-input").fill(SIGN_IN_CODE);
          await page.getByTestId("answer-submit").click();
          const answer = async (id, text) => {
            await page.locator(`[data-question="${id}"]`).waitFor();
            await page.getByTestId("answer-input").fill(text);
            await page.getByTestId("answer-input").press("Enter");
          };
          const chips = async (id, name) => {
            await page.locator(`[data-question="${id}"]`).waitFor();
            await page.getByTestId("chip").filter({ hasText: name }).first().click();
            await page.getByTestId("answer-submit").click();
          };
          await answer("name", "Nina Neu");
          await answer("company", "Nordlicht GmbH");
          await chips("role", "Founder");
          await answer("collaborators", "Vertrieb");
          await chips("tools", "Outlook");
          await chips("expectations", "Meetings");
          await chips("preference:tone", "Kurz");
          await page.locator('[data-question="apps"]').waitFor();
          await page.getByTestId("tile-m365").click();
          await page.getByTestId("apps-finish").click();
          await page.getByTestId("waiting").waitFor();
          await page.locator('[data-ready="1"]').waitFor({ timeout: 20_000 });
          await page.getByTestId("waiting-start").click();
          await page.getByTestId("workspace").waitFor();
          expectEqual(navigations, [], "no reload between the two users");

          const ninas = await badgeChoices(page);
          expect(ninas.includes("Projekt Nordlicht"), "Nina's project offered: " + JSON.stringify(ninas));
          expect(!ninas.includes("Kunde A"), "Anna's project not offered to Nina: " + JSON.stringify(ninas));

          // Every knowledge request after the sign-out names Nina and carries her session, not Anna's.
          const ninaToken = Object.entries(servers.state.sessions).find(([, e]) => e === "nina@example.com")?.[0];
          expect(ninaToken, "Nina has a session");
          const after = servers.requests({ server: "knowledge" }).slice(signedOutAt);
          expect(
            after.some((r) => r.path === "/glossary/projects"),
            "Nina's projects were read",
          );
          const foreign = after.filter(
            (r) =>
              r.headers["x-user-id"] === "anna@example.com" ||
              r.headers.authorization === "Bearer tok-e2e" ||
              (r.headers["x-user-id"] === "nina@example.com" &&
                r.headers.authorization !== undefined &&
                r.headers.authorization !== `Bearer ${ninaToken}` &&
                !r.headers.authorization.startsWith(`Bearer ${servers.state.serviceKey}`)),
          );
          expectEqual(
            foreign.map((r) => `${r.method} ${r.path} ${r.headers["x-user-id"]}`),
            [],
            "requests with Anna's identity after her sign-out",
          );
        }),
    ],
    [
      "an overlong word in a to-do and its project stays inside the row and keeps its chevron in view",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.sessions["tok-e2e"] = "anna@example.com";
          const word = "Donaudampfschifffahrtsgesellschaftskapitän".repeat(6);
          servers.state.todos.items[0].text = word;
          servers.state.todos.items[0].badge = "Projekt" + word;
          await signedInAs(page, "anna@example.com");
          await page.evaluate(() => localStorage.setItem("marlix.tour.v3", "1"));
          await page.goto(home);
          await page.getByTestId("workspace").waitFor();
          await page.getByTestId("todos-card").locator("span", { hasText: "To-dos" }).click();
          const panel = page.getByTestId("todos-panel");
          const row = panel.locator('[data-testid="todo-row"][data-todo-id="1"]');
          await row.waitFor();
          const box = await row.boundingBox();
          const chevron = await row.getByTestId("todo-expand").boundingBox();
          const text = await row.getByTestId("todo-text").boundingBox();
          expect(box && chevron && text, "row, text and chevron are drawn");
          expect(
            chevron.x + chevron.width <= box.x + box.width + 0.5,
            `chevron inside the row: ${JSON.stringify([box, chevron])}`,
          );
          expect(
            text.x + text.width <= chevron.x + 0.5,
            `text left of the chevron: ${JSON.stringify([text, chevron])}`,
          );
          const spills = await row
            .getByTestId("todo-text")
            .evaluate((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1);
          expect(!spills, "the text wraps inside its button");
          const badge = await row.locator("span", { hasText: "Projekt" }).first().boundingBox();
          expect(
            badge.x + badge.width <= chevron.x + 0.5,
            `project left of the chevron: ${JSON.stringify([badge, chevron])}`,
          );
        }),
    ],
  ];
};

function expect(cond, what) {
  if (!cond) throw new Error(what);
}
