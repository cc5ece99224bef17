// Global search: groups, modes, hit actions, and every document preview opened from a hit;
// the viewer window's page with and without "doc_id".
import { expectEqual } from "../harness.mjs";

export default ({ servers, urls, home, withBrowser, signedInAs }) => {
  async function workspace(page) {
    servers.reset();
    await signedInAs(page, "anna@example.com");
    await page.evaluate(() => localStorage.setItem("marlix.tour.v3", "1"));
    await page.goto(home);
    await page.getByTestId("workspace").waitFor();
  }

  async function search(page, term, group = "files") {
    await page.keyboard.press("Control+k");
    await page.getByTestId("search-input").waitFor();
    await page.getByTestId("search-input").fill(term);
    await page.locator(`[data-group="${group}"]`).waitFor();
  }

  const hit = (page, title) => page.getByTestId("search-hit").filter({ hasText: title }).first();
  const searchRequests = () => servers.requests({ server: "knowledge", path: "/search/global" }).map((r) => r.query);

  return [
    [
      "search shows the groups in order, switches to the semantic mode and hands a hit to the assistant",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          await search(page, "Nordlicht");
          const groups = await page
            .locator("[data-group]")
            .evaluateAll((els) => els.map((e) => e.getAttribute("data-group")));
          expectEqual(groups, ["mail", "calendar", "todos", "files", "messages", "recordings", "chat"], "group order");
          await page.getByText("Stichwortsuche").waitFor();
          expectEqual(searchRequests().at(-1), { q: "Nordlicht", mode: "keyword", limit: "8" }, "keyword request");
          expectEqual(await page.getByTestId("search-thumb").count(), 1, "the image hit shows its thumbnail");

          await page.getByTestId("search-input").press("Enter");
          await page.getByText("Erweitert zu „Nordlicht Projekt“").waitFor();
          expectEqual(searchRequests().at(-1).mode, "full", "semantic request");
          expectEqual(await page.getByTestId("search-semantic").getAttribute("aria-pressed"), "true", "toggle pressed");

          await page.getByTestId("search-input").fill("N");
          await page.getByTestId("search-hint").waitFor();
          await page.getByTestId("search-input").fill("gibtsnicht");
          await page.getByText("Keine Treffer für „gibtsnicht“").waitFor();

          // A file hit without a document has no preview: its click hands it to the assistant.
          await page.getByTestId("search-input").fill("ohne Dokument");
          await hit(page, "Nordlicht ohne Dokument.pdf").click();
          await page.getByTestId("search-overlay").waitFor({ state: "detached" });
          const composer = await page.getByTestId("chat-input").inputValue();
          if (!composer.startsWith("Aufgabe: Nordlicht ohne Dokument.pdf\nKontext: Nur ein Verweis\nQuelle: Dropbox")) {
            throw new Error(`composer text: ${composer}`);
          }
          if (!composer.includes("Quelle (Volltext): https://dropbox.example/x"))
            throw new Error(`no permalink: ${composer}`);
        }),
    ],
    [
      "a search the server fails says so, keeps the query and searches again on request",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          servers.fault({ server: "knowledge", prefix: "/search/global", status: 503, times: -1 });
          await page.keyboard.press("Control+k");
          await page.getByTestId("search-input").fill("Nordlicht");
          await page.getByText("Die Suche nach „Nordlicht“ ist fehlgeschlagen.").waitFor();
          expectEqual(await page.getByTestId("search-empty").count(), 0, 'no "nothing found"');
          expectEqual(await page.getByTestId("search-input").inputValue(), "Nordlicht", "the query stays");
          servers.recover("/search/global");
          await page.getByTestId("search-retry").click();
          await page.locator('[data-group="files"]').waitFor();
          expectEqual(await page.getByTestId("search-failed").count(), 0, "the failure note is gone");
        }),
    ],
    [
      "a late answer for a query that was shortened below two characters is dropped",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          servers.state.searchDelays = { nord: 1500 };
          await page.keyboard.press("Control+k");
          const late = page.waitForResponse((r) => r.url().includes("/search/global?q=Nord"));
          await page.getByTestId("search-input").fill("Nord");
          await page.getByTestId("search-loading").waitFor();
          await page.getByTestId("search-input").fill("N");
          await page.getByTestId("search-hint").waitFor();
          // The late answer arrives at the page and is not shown.
          await late;
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          expectEqual(await page.getByTestId("search-hit").count(), 0, "no hits of the dropped answer");
          expectEqual(await page.getByTestId("search-hint").count(), 1, "the hint stays");
          expectEqual(await page.getByTestId("search-loading").count(), 0, "not loading");
        }),
    ],
    [
      "a chat hit previews its conversation; Escape closes the preview first, then the search",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          await search(page, "Stand bei Nordlicht", "chat");
          await hit(page, "Was ist der Stand bei Nordlicht?").click();
          const preview = page.getByTestId("search-preview-chat");
          await preview.waitFor();
          expectEqual(
            await preview.locator("[data-target]").innerText(),
            "Was ist der Stand bei Nordlicht?",
            "the hit's turn is marked",
          );
          await preview.getByText(/^Du · /).waitFor();
          const ctx = servers.requests({ server: "knowledge", path: "/search/chat-context" }).map((r) => r.query);
          expectEqual(ctx, [{ turn_id: "31", window: "8" }], "context request");
          await page.keyboard.press("Escape");
          await page.getByTestId("search-preview").waitFor({ state: "detached" });
          await page.getByTestId("search-overlay").waitFor();
          await page.keyboard.press("Escape");
          await page.getByTestId("search-overlay").waitFor({ state: "detached" });
        }),
    ],
    [
      "a calendar hit previews the entry and opens it in the calendar",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          await page.evaluate(() => {
            window.__opened = [];
            window.addEventListener("marlix:open-calendar-event", (e) => window.__opened.push(e.detail));
          });
          await search(page, "Jour fixe", "calendar");
          await hit(page, "Jour fixe Nordlicht").click();
          await page.getByTestId("search-preview-calendar").waitFor();
          await page.getByTestId("search-preview-when").waitFor();
          await page.getByRole("button", { name: "Im Kalender öffnen" }).click();
          await page.getByTestId("search-overlay").waitFor({ state: "detached" });
          const opened = await page.evaluate(() => window.__opened);
          expectEqual(opened.length, 1, "one calendar event raised");
          expectEqual(
            [opened[0].id, opened[0].external_id, opened[0].source_kind, opened[0].status],
            ["e1", "e1", "calendar", "overdue"],
            "the entry",
          );
        }),
    ],
    [
      "every preview kind opens from a search hit over the search and closes again",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          await search(page, "Nordlicht");
          const overlay = page.getByTestId("preview-overlay");
          const kinds = [
            [
              "Angebot Q3 Projekt Nordlicht",
              "email-view",
              async () => overlay.getByText("Jana Berg <jana@kunde.de>").waitFor(),
            ],
            [
              "Tom Weiß",
              "chat-conversation",
              async () => expectEqual(await overlay.locator("[data-target]").count(), 1, "target message"),
            ],
            ["Lea Sommer", "chat-view", async () => overlay.getByText("Nordlicht-Deploy ist durch.").waitFor()],
            [
              "Kundengespräch Nordlicht",
              "transcript-view",
              async () => {
                await overlay.getByRole("button", { name: "Abspielen" }).and(page.locator(":enabled")).waitFor();
                expectEqual(
                  await overlay.locator("strong").allInnerTexts(),
                  ["Speaker A:", "Anna:", "Jana:"],
                  "speaker labels",
                );
              },
            ],
            [
              "Quartalsbericht.pdf",
              "pdf-view",
              async () => overlay.locator("[data-testid=pdf-view][data-rendered] canvas[data-page='1']").waitFor(),
            ],
            [
              "Whiteboard.png",
              "preview-image",
              async () => overlay.getByTestId("preview-image").and(page.locator(":visible")).waitFor(),
            ],
            [
              "Budget Nordlicht.xlsx",
              "sheet-grid",
              async () => {
                await overlay.getByText("Gekürzt — das Original enthält mehr").waitFor();
                const fill = await overlay
                  .getByRole("cell", { name: "Design" })
                  .evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]);
                expectEqual(fill, ["rgb(255, 255, 0)", "rgb(15, 23, 42)"], "yellow fill with dark text");
              },
            ],
            [
              "Protokoll Nordlicht.docx",
              "text-preview",
              async () => overlay.getByRole("button", { name: "Original öffnen" }).waitFor(),
            ],
            [
              "Kaputt.pdf",
              "pdf-fallback",
              async () => overlay.getByText("Das PDF lässt sich nicht darstellen — hier ist der Textinhalt.").waitFor(),
            ],
          ];
          const closers = [
            () => overlay.getByTestId("preview-close").click(),
            () => page.keyboard.press("Escape"),
            () => page.mouse.click(8, 8),
          ];
          let i = 0;
          for (const [title, testId, check] of kinds) {
            const t0 = Date.now();
            await hit(page, title).click();
            await overlay.getByTestId(testId).waitFor();
            await check();
            await closers[i++ % closers.length]();
            await overlay.waitFor({ state: "detached" });
            await page.getByTestId("search-overlay").waitFor();
            if (process.env.E2E_TIMING) console.log("   ", title, Date.now() - t0, "ms");
          }
          const raw = servers.requests({ server: "knowledge" }).filter((r) => /^\/documents\/\d+\/raw$/.test(r.path));
          expectEqual(raw.length, kinds.length, "one document read per preview");
          expectEqual(
            raw[0].headers.authorization,
            "Bearer e2e-service-key",
            "documents are read with the service key",
          );
        }),
    ],
    [
      "the viewer window's page shows a document of its own and says when doc_id is missing",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          await signedInAs(page, "anna@example.com");
          await page.goto(`${urls.pages}/viewer/index.html`);
          await page.getByText("doc_id fehlt in der URL").waitFor();
          expectEqual(
            servers.requests({ server: "knowledge" }).filter((r) => r.path.startsWith("/documents/")).length,
            0,
            "no document request",
          );

          await page.goto(`${urls.pages}/viewer/index.html?doc_id=107`);
          await page
            .getByText("Dieser Dateityp lässt sich nicht direkt anzeigen — hier der extrahierte Text.")
            .waitFor();
          await page.getByRole("listitem").filter({ hasText: "Punkt eins" }).waitFor();
          const [download] = await Promise.all([
            page.waitForEvent("download"),
            page.getByRole("button", { name: "Original" }).click(),
          ]);
          expectEqual(download.suggestedFilename(), "Protokoll Nordlicht.docx", "downloaded name");
          expectEqual(
            await page.evaluate(() => document.documentElement.classList.contains("dark")),
            true,
            "dark page",
          );

          await page.goto(`${urls.pages}/viewer/index.html?doc_id=104`);
          await page.getByTestId("viewer-pdf").waitFor();
          await page.goto(`${urls.pages}/viewer/index.html?doc_id=105`);
          await page.getByTestId("viewer-image").waitFor();
          await page.goto(`${urls.pages}/viewer/index.html?doc_id=101`);
          await page.getByTestId("email-view").waitFor();
          await page.goto(`${urls.pages}/viewer/index.html?doc_id=103`);
          await page.getByTestId("viewer-audio").locator("audio").waitFor();
          const originals = servers
            .requests({ server: "knowledge" })
            .filter((r) => r.path === "/documents/103/original");
          expectEqual(originals.length, 0, "a recording loads no original");
          await page.goto(`${urls.pages}/viewer/index.html?doc_id=999999`);
          await page.getByText("raw fetch 404").waitFor();
        }),
    ],
  ];
};
