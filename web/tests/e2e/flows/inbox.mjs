// Mail, calendar and to-dos in the workspace against the fake knowledge server: every flow ends
// at the request the server receives.
import { expectEqual, AssertionError } from "../harness.mjs";

const USER = "anna@example.com";

function expect(cond, what) {
  if (!cond) throw new AssertionError(what);
}

/** Waits (bounded) until the fake server has received a request matching the filter. */
async function waitForRequest(servers, filter, pred = () => true, timeoutMs = 10_000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const hit = servers.requests({ server: "knowledge", ...filter }).filter(pred);
    if (hit.length) return hit;
    if (Date.now() > until) throw new AssertionError(`no request ${JSON.stringify(filter)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const bodyOf = (r) => JSON.parse(r.body);

export default ({ servers, home, withBrowser, calls, signedInAs }) => {
  async function workspace(page) {
    servers.reset();
    servers.state.accounts[USER] = [
      { id: "m365-1", kind: "m365", active: 1, status: "active", email: USER, needs_scope_upgrade: null },
    ];
    await signedInAs(page, USER);
    await page.evaluate(() => localStorage.setItem("marlix.tour.v3", "1"));
    await page.goto(home);
    await page.getByTestId("workspace").waitFor();
    await page.getByTestId("widget-column").waitFor();
  }

  async function openMail(page) {
    await workspace(page);
    await page.getByTestId("mail-unread-badge").waitFor();
    expectEqual(await page.getByTestId("mail-unread-badge").textContent(), "1", "unread count on the card");
    await page.getByTestId("mail-card").click();
    await page.getByTestId("mail-panel").waitFor();
    await page.locator('[data-mail-id="m1"]').waitFor();
  }

  const rowIds = (page) =>
    page.getByTestId("mail-row").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-mail-id")));

  return [
    [
      "mail: folders, search, a thread, a reply with the assistant's draft, sent to the server",
      () =>
        withBrowser(async (page) => {
          await openMail(page);
          expectEqual(await rowIds(page), ["m1", "m2", "m3", "m4"], "inbox rows");

          await page.getByTestId("mail-folder-sent").click();
          await page.locator('[data-mail-id="s1"]').waitFor();
          expectEqual(await page.getByTestId("mail-list-title").textContent(), "Gesendet", "sent title");
          await page.getByTestId("mail-folder-Projekte/Kunde A").click();
          await page.locator('[data-mail-id="k1"]').waitFor();
          expectEqual(await page.getByTestId("mail-list-title").textContent(), "Kunde A", "custom folder title");
          const folderReq = await waitForRequest(
            servers,
            { path: "/mails" },
            (r) => r.query.folder === "Projekte/Kunde A",
          );
          expectEqual(folderReq[0].query.limit, "50", "custom folder page size");
          await page.getByTestId("mail-folder-inbox").click();
          await page.locator('[data-mail-id="m1"]').waitFor();

          await page.getByTestId("mail-search").fill("Newsl");
          await waitForRequest(servers, { path: "/mails/search" }, (r) => r.query.q === "Newsl");
          expectEqual(await rowIds(page), ["m3"], "search result");
          await page.getByTestId("mail-search").fill("zzz-nichts");
          await page.getByText('Keine Treffer für „zzz-nichts".').waitFor();
          await page.getByRole("button", { name: "Suche leeren" }).click();
          await page.locator('[data-mail-id="m4"]').waitFor();

          await page.locator('[data-mail-id="m1"] button').nth(1).click();
          await page.getByTestId("mail-thread").waitFor();
          // The thread's frame comes before its messages are read.
          await page.getByTestId("thread-message").nth(1).waitFor();
          expectEqual(await page.getByTestId("thread-message").count(), 2, "thread messages");
          const read = await waitForRequest(servers, { path: "/mail/read" });
          expectEqual(bodyOf(read[0]), { graph_id: "g-m1", read: true }, "read marking");
          expectEqual(
            await page.locator('[data-mail-id="m1"]').getAttribute("data-unread"),
            "false",
            "row read at once",
          );
          // The quoted history of the newest message is folded.
          await page.getByTestId("quote-toggle").first().waitFor();

          await page.getByRole("button", { name: "Allen antworten" }).first().click();
          await page.getByTestId("assist-trigger").click();
          await page.getByTestId("assist-draft").click();
          await page.waitForFunction(() =>
            document.querySelector('[data-testid="reply-text"]')?.value.startsWith("Hallo Jana"),
          );
          const draft = bodyOf((await waitForRequest(servers, { path: "/mail/draft-reply" }))[0]);
          expectEqual(
            [draft.action, draft.mode, draft.tone, draft.messages.length, draft.to],
            ["draft", "replyAll", "friendly", 2, ["jana@kunde.de"]],
            "draft request",
          );

          await page.getByTestId("reply-send").click();
          const sent = bodyOf((await waitForRequest(servers, { path: "/mail/send" }))[0]);
          expectEqual(
            {
              graph_id: sent.graph_id,
              mode: sent.mode,
              to: sent.to,
              cc: sent.cc,
              bcc: sent.bcc,
              subject: sent.subject,
              attachments: sent.attachments,
            },
            {
              graph_id: "g-m1",
              mode: "replyAll",
              to: ["jana@kunde.de"],
              cc: ["tom@example.com", "chef@kunde.de"],
              bcc: [],
              subject: "AW: Angebot Q3",
              attachments: [],
            },
            "send request",
          );
          expect(sent.body.startsWith("Hallo Jana,"), "the assistant's draft is what was sent");
          await page.getByText("Mail gesendet").waitFor();
          // The own message shows at once, the refetch brings the server's copy.
          await page.locator('[data-testid="thread-message"]').nth(2).waitFor();
          await waitForRequest(servers, { path: "/mails/thread-live" }, (r) => r.query.graph_id === "g-m1");
          expectEqual(await page.getByTestId("reply-text").inputValue(), "", "text cleared");
          expectEqual(
            await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("marlix:maildraft:"))),
            [],
            "stored draft removed",
          );
          expectEqual((await rowIds(page))[0], "m1", "the answered conversation is on top");
        }),
    ],
    [
      "mail: a chat draft opens the composer; the new mail goes out with its attachment",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          await page.evaluate(() =>
            window.dispatchEvent(
              new CustomEvent("marlix:compose-mail", {
                detail: {
                  to: ["jana@kunde.de"],
                  cc: [],
                  subject: "Angebot Q3",
                  body: "Hallo Jana,\nanbei das Angebot.",
                },
              }),
            ),
          );
          const composer = page.getByTestId("mail-composer");
          await composer.waitFor();
          expectEqual(await composer.getByTestId("recipient-chip").count(), 1, "one recipient from the draft");
          await composer.getByRole("button", { name: "jana@kunde.de entfernen" }).waitFor();
          expectEqual(await page.getByTestId("compose-subject").inputValue(), "Angebot Q3", "subject from the draft");
          await composer.getByLabel("Cc", { exact: true }).fill("tom@example.com,");
          await composer
            .locator('input[type="file"]')
            .setInputFiles({ name: "angebot.txt", mimeType: "text/plain", buffer: Buffer.from("Preis: 100") });
          await composer.getByText("angebot.txt").waitFor();
          await page.waitForFunction(
            () => !document.querySelector('[data-testid="compose-attachments"] .animate-spin'),
          );
          // The chat's draft is kept in a place of its own: the user's own new mail stays untouched.
          const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("marlix:maildraft:chat")));
          expectEqual([stored.to, stored.cc], ["jana@kunde.de", "tom@example.com"], "the unsent mail is kept");
          expectEqual(
            await page.evaluate(() => localStorage.getItem("marlix:maildraft:new")),
            null,
            "no new mail of the user's own",
          );
          await page.getByTestId("compose-send").click();
          await page.getByText("Mail gesendet").waitFor();
          const sent = bodyOf((await waitForRequest(servers, { path: "/mail/send" }))[0]);
          expectEqual(
            sent,
            {
              graph_id: "",
              mode: "new",
              body: "Hallo Jana,\nanbei das Angebot.",
              to: ["jana@kunde.de"],
              cc: ["tom@example.com"],
              bcc: [],
              subject: "Angebot Q3",
              attachments: [
                {
                  name: "angebot.txt",
                  content_type: "text/plain",
                  data_base64: Buffer.from("Preis: 100").toString("base64"),
                },
              ],
            },
            "send request",
          );
          await composer.waitFor({ state: "detached" });
          expectEqual(
            await page.evaluate(() => localStorage.getItem("marlix:maildraft:chat")),
            null,
            "stored draft removed",
          );
        }),
    ],
    [
      "mail: archiving removes the entry, the undo puts it back at its place",
      () =>
        withBrowser(async (page) => {
          await openMail(page);
          await page.locator('[data-mail-id="m2"] button').nth(1).click();
          await page.getByTestId("mail-archive").click();
          await page.getByText("Archiviert").waitFor();
          const arch = await waitForRequest(servers, { path: "/mail/archive" });
          expectEqual(bodyOf(arch[0]), { graph_id: "g-m2", archived: true }, "archive request");
          expectEqual(await rowIds(page), ["m1", "m3", "m4"], "rows after archiving");
          await page.getByRole("button", { name: "Rückgängig" }).click();
          await waitForRequest(servers, { path: "/mail/archive" }, (r) => bodyOf(r).archived === false);
          await page.waitForFunction(() => document.querySelectorAll('[data-testid="mail-row"]').length === 4);
          expectEqual(await rowIds(page), ["m1", "m2", "m3", "m4"], "rows after the undo");
          expectEqual(
            servers.state.mail.folders.inbox.some((m) => m.id === "m2"),
            true,
            "back in the server's inbox",
          );
        }),
    ],
    [
      "mail: hostile bodies run nothing, links leave through the opener, nothing navigates the window",
      () =>
        withBrowser(async (page) => {
          await openMail(page);
          const url = page.url();
          await page.locator('[data-mail-id="m3"] button').nth(1).click();
          // The body is drawn in a frame of its own, nothing of it in the application's page.
          const body = page.getByTestId("mail-body").first().frameLocator('[data-testid="mail-html-frame"]').first();
          await body.getByText("Angebot ansehen").waitFor();
          expectEqual(await page.locator("#weblink").count(), 0, "nothing of the mail in the page");
          const found = await body.locator("body").evaluate((el) => ({
            script: el.querySelectorAll("script").length,
            form: el.querySelectorAll("form, input, button[type=submit]").length,
            iframe: el.querySelectorAll("iframe, svg, style, meta").length,
            handlers: [...el.querySelectorAll("*")].filter((n) =>
              [...n.attributes].some((a) => a.name.startsWith("on")),
            ).length,
            jsHref: el.querySelector("#jslink")?.getAttribute("href") ?? null,
            relHref: el.querySelector("#relativelink")?.getAttribute("href") ?? null,
            target: el.querySelector("#weblink")?.getAttribute("target") ?? null,
          }));
          expectEqual(
            found,
            { script: 0, form: 0, iframe: 0, handlers: 0, jsHref: null, relHref: null, target: null },
            "sanitised body",
          );
          // A box of the mail drawn "fixed" stays inside its pane: the app's own header is still on top.
          expectEqual(
            await page.evaluate(
              () => !!document.elementFromPoint(window.innerWidth - 30, 20)?.closest('[data-testid="mail-body"]'),
            ),
            false,
            "no overlay over the app",
          );
          await body.locator("#clickme").click();
          await body.locator("#jslink").click();
          await body.locator("#relativelink").click();
          await body.locator("#weblink").click();
          await body.locator("#maillink").click();
          await page.waitForFunction(
            () => window.__marlixTest.calls.filter((c) => c.cmd === "plugin:shell|open").length >= 2,
          );
          const opened = (await calls(page)).filter((c) => c.cmd === "plugin:shell|open").map((c) => c.args.path);
          expectEqual(opened, ["https://example.org/angebot", "mailto:jana@kunde.de"], "links opened outside");
          expectEqual(await page.evaluate(() => window.__pwned ?? null), null, "no script ran");
          expectEqual(page.url(), url, "the window did not navigate");
          await page.getByTestId("quote-toggle").click();
          await page
            .getByTestId("mail-quote")
            .frameLocator('[data-testid="mail-html-frame"]')
            .getByText("Die vorige Ausgabe.")
            .waitFor();

          await page.locator('[data-mail-id="m4"] button').nth(1).click();
          const plain = page.getByTestId("mail-body").first();
          await plain.getByText("die Seite").waitFor();
          expectEqual(await plain.locator("script").count(), 0, "raw HTML in a plain body stays text");
          await plain.getByText("<script>window.__pwned='raw'</script>", { exact: false }).waitFor();
          expectEqual(await plain.locator('a[href^="javascript"]').count(), 0, "no javascript link in a plain body");
          await plain.getByText("hier", { exact: true }).click();
          await plain.getByText("die Seite").click();
          await page.waitForFunction(
            () => window.__marlixTest.calls.filter((c) => c.cmd === "plugin:shell|open").length >= 3,
          );
          const after = (await calls(page)).filter((c) => c.cmd === "plugin:shell|open").map((c) => c.args.path);
          expectEqual(after.slice(2), ["https://example.org/plain"], "plain link opened outside");
          expectEqual(await page.evaluate(() => window.__pwned ?? null), null, "nothing ran from the plain body");
          expectEqual(page.url(), url, "still the same page");
        }),
    ],
    [
      "mail: a hostile mail reaches its tracker only after the user loads remote content; its map area leaves through the opener",
      () =>
        withBrowser(async (page) => {
          await openMail(page);
          const url = page.url();
          const tracked = () =>
            servers
              .requests({ server: "tracker" })
              .map((r) => r.path)
              .sort();
          await page.locator('[data-mail-id="m3"] button').nth(1).click();
          const body = page.getByTestId("mail-body").first();
          const unloaded = body.frameLocator('[data-testid="mail-html-frame"]').first();
          await unloaded.getByText("Angebot ansehen").waitFor();
          await unloaded.locator("#arealink").waitFor({ state: "attached" });
          // The body is drawn with its layout; give a fetch every chance to go out.
          await page.waitForTimeout(1500);
          expectEqual(tracked(), [], "tracker requests before the user chose");
          expectEqual(await unloaded.locator("#pixel").getAttribute("src"), null, "the pixel has no address yet");

          await page.getByTestId("mail-remote-bar").getByRole("button", { name: "Externe Inhalte laden" }).click();
          await page.getByTestId("mail-remote-bar").waitFor({ state: "detached" });
          const until = Date.now() + 10_000;
          while (!["/bg.png", "/pixel.gif"].every((p) => tracked().includes(p)) && Date.now() < until)
            await page.waitForTimeout(50);
          expectEqual(
            servers.requests({ server: "tracker", path: "/pixel.gif" })[0]?.query,
            { mail: "m3" },
            "the pixel's request arrived",
          );
          expect(tracked().includes("/bg.png"), "the background's request arrived: " + tracked());
          // The loaded body is drawn in a frame whose own policy allows remote content; the page's refuses it.
          const framed = body.frameLocator('[data-testid="mail-remote-frame"]').first();
          const video = await framed
            .locator("#remotevideo")
            .evaluate((v) => ({ autoplay: v.hasAttribute("autoplay"), paused: v.paused, controls: v.controls }));
          expectEqual(video, { autoplay: false, paused: true, controls: true }, "the video waits for the user");
          expectEqual(tracked().includes("/clip.mp4"), false, "the video itself is not fetched before play");

          // The area of the image map is a link like any other: out through the opener, the window stays.
          await framed.locator('img[usemap="#karte"]').click({ position: { x: 10, y: 10 } });
          await page.waitForFunction(() => window.__marlixTest.calls.some((c) => c.cmd === "plugin:shell|open"));
          const opened = (await calls(page)).filter((c) => c.cmd === "plugin:shell|open").map((c) => c.args.path);
          expectEqual(opened, ["https://example.org/karte"], "area link opened outside");
          expectEqual(page.url(), url, "the window did not navigate");
        }),
    ],
    [
      "mail and calendar: while the server answers 503 a reload keeps what is shown and says it failed; after it recovers the word goes",
      () =>
        withBrowser(async (page) => {
          await openMail(page);
          expectEqual(await rowIds(page), ["m1", "m2", "m3", "m4"], "inbox rows");
          servers.fault({ server: "knowledge", method: "GET", prefix: "/mails", status: 503, times: -1 });
          await page.evaluate(() => window.dispatchEvent(new Event("focus")));
          await page
            .getByTestId("mail-list-failed")
            .getByText("Aktualisieren fehlgeschlagen")
            .waitFor({ timeout: 30_000 });
          expectEqual(await rowIds(page), ["m1", "m2", "m3", "m4"], "rows kept while the server fails");
          expectEqual(await page.getByText("Posteingang leer 🎉").count(), 0, "no empty inbox");
          // The folder refresh and the unread count fail as well (each after its retries): the
          // folder column keeps its folders and counts, the mail card its count.
          const failedReads = (path) => servers.requests({ server: "knowledge", path }).length;
          const folderReads = failedReads("/mails/folders");
          const countReads = failedReads("/mails/unread-count");
          await page.evaluate(() => window.dispatchEvent(new Event("focus")));
          await waitForRequest(
            servers,
            { path: "/mails/folders" },
            () => failedReads("/mails/folders") >= folderReads + 5,
            30_000,
          );
          await waitForRequest(
            servers,
            { path: "/mails/unread-count" },
            () => failedReads("/mails/unread-count") >= countReads + 5,
            30_000,
          );
          await page.waitForTimeout(500);
          expectEqual(await page.getByTestId("mail-folder-Projekte/Kunde A").count(), 1, "the custom folder stays");
          expectEqual(
            (await page.getByTestId("mail-folder-inbox").innerText()).replace(/\s+/g, " ").trim(),
            "Posteingang 1",
            "the inbox keeps its unread count",
          );
          expectEqual(
            await page.getByTestId("mail-unread-badge").textContent(),
            "1",
            "the card keeps its unread count",
          );
          servers.recover("/mails");
          await page.evaluate(() => window.dispatchEvent(new Event("focus")));
          await page.getByTestId("mail-list-failed").waitFor({ state: "detached", timeout: 15_000 });
          expectEqual(await rowIds(page), ["m1", "m2", "m3", "m4"], "rows after the server recovered");

          await page.getByTestId("mail-close").click();
          await page.getByTestId("today-card").getByText("Kalender", { exact: true }).click();
          const panel = page.getByTestId("calendar-panel");
          await panel.waitFor();
          const events = panel.getByTestId("cal-event");
          await events.first().waitFor();
          const before = await events.count();
          servers.fault({ server: "knowledge", method: "GET", prefix: "/inbox", status: 503, times: -1 });
          await page.evaluate(() => window.dispatchEvent(new Event("focus")));
          await page
            .getByTestId("calendar-load-failed")
            .getByText("Kalender konnte nicht aktualisiert werden")
            .waitFor({ timeout: 30_000 });
          expectEqual(await events.count(), before, "events kept while the server fails");
          servers.recover("/inbox");
          await page.evaluate(() => window.dispatchEvent(new Event("focus")));
          await page.getByTestId("calendar-load-failed").waitFor({ state: "detached", timeout: 15_000 });
          expectEqual(await events.count(), before, "events after the server recovered");
        }),
    ],
    [
      "mail: the signature is sanitised before it is stored",
      () =>
        withBrowser(async (page) => {
          await openMail(page);
          servers.state.mail.signature = {
            html: '<p>Grüße<img src="x" onerror="window.__pwned=1"><script>window.__pwned=2</script></p>',
            on_new: true,
            on_reply: false,
            updated_at: null,
          };
          await page.getByTestId("mail-signature-button").click();
          await page.getByTestId("signature-area").getByText("Grüße").waitFor();
          await page.getByTestId("signature-area").evaluate((el) => {
            el.insertAdjacentHTML(
              "beforeend",
              '<a href="javascript:alert(1)" onclick="x()">Link</a><script>evil()</script>',
            );
          });
          await page.getByTestId("signature-save").click();
          await page.getByText("Signatur gespeichert").waitFor();
          const saved = bodyOf((await waitForRequest(servers, { path: "/mail/signature", method: "POST" }))[0]);
          expect(!/script|onerror|onclick|javascript:/i.test(saved.html), "stored signature is clean: " + saved.html);
          expect(saved.html.includes("Grüße") && saved.html.includes("Link"), "the text survives");
          expectEqual([saved.on_new, saved.on_reply], [true, false], "switches");
          expectEqual(await page.evaluate(() => window.__pwned ?? null), null, "nothing ran");
        }),
    ],
    [
      "calendar: an event drawn in the day view is created, opened with its recap, and deleted",
      () =>
        withBrowser(
          async (page) => {
            await workspace(page);
            await page.getByTestId("today-card").getByText("Kalender", { exact: true }).click();
            await page.locator('[data-testid="calendar-panel"][data-view="day"]').waitFor();
            const grid = page.getByTestId("grid-day");
            await grid.waitFor();
            const start = Number(await page.getByTestId("time-grid").getAttribute("data-range-start"));
            // Before 8 in the morning the grid begins at the current hour, so 15:00 may lie below
            // the visible part: it is brought to the middle before the pointer draws there.
            await page
              .getByTestId("time-grid")
              .getByText("15:00", { exact: true })
              .first()
              .evaluate((el) => el.scrollIntoView({ block: "center" }));
            const box = await grid.boundingBox();
            const yAt = (h) => box.y + (h - start) * 56 + 1;
            await page.mouse.move(box.x + 40, yAt(15));
            await page.mouse.down();
            await page.mouse.move(box.x + 40, yAt(16.5), { steps: 4 });
            await page.mouse.up();
            await page.getByTestId("new-event-popover").waitFor();
            expect(
              (await page.getByTestId("new-event-time").textContent()).includes("15:00–16:30"),
              "drawn range in the popover",
            );
            await page.getByTestId("new-event-title").fill("Review Angebot");
            await page.getByTestId("new-event-attendees").fill("jana@kunde.de");
            await page.getByTestId("new-event-create").click();
            await page.getByText("Termin angelegt").waitFor();
            const created = bodyOf((await waitForRequest(servers, { path: "/calendar/event" }))[0]);
            const day = await page.evaluate(() => {
              const d = new Date();
              const p = (n) => String(n).padStart(2, "0");
              return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
            });
            expectEqual(
              {
                title: created.title,
                start: created.start,
                end: created.end,
                attendees: created.attendees,
                online: created.is_online_meeting,
              },
              {
                title: "Review Angebot",
                start: `${day}T15:00:00`,
                end: `${day}T16:30:00`,
                attendees: ["jana@kunde.de"],
                online: false,
              },
              "create request",
            );
            expect(typeof created.timezone === "string" && created.timezone.length > 0, "time zone sent");
            await page
              .getByTestId("grid-day")
              .getByRole("button", { name: /Review Angebot/ })
              .waitFor();

            // The customer meeting was recorded: its detail offers the recap.
            await page.locator('[data-testid="cal-event"][data-external-id="ext-e2"]').click();
            await page.getByTestId("event-detail").waitFor();
            await page.getByTestId("event-recap").click();
            await page.waitForFunction(() => window.__marlixTest.calls.some((c) => c.cmd === "recap_show"));
            const recap = (await calls(page)).find((c) => c.cmd === "recap_show").args.payload;
            expectEqual([recap.userId, recap.kern], [USER, servers.state.rec.docs[4711].kern], "recap window payload");
            const look = await waitForRequest(servers, { path: "/calendar/recording" });
            expectEqual([look[0].query.window, look[0].query.event_id], ["900", "ext-e2"], "recording lookup");
            await page.getByTestId("event-prepare").click();
            await page.waitForFunction(() => window.__marlixTest.calls.some((c) => c.cmd === "vorbereiten_show"));
            const prep = (await calls(page)).find((c) => c.cmd === "vorbereiten_show").args.payload;
            expectEqual([prep.event.id, prep.userId, prep.provider], ["e2", USER, null], "preparation payload");
            await page.getByTestId("event-back").click();

            // A reload brings the server's copy of the new event, which can be removed.
            await page.evaluate(() => window.dispatchEvent(new Event("focus")));
            await waitForRequest(servers, { path: "/inbox" }, (r) => r.query.events_horizon_days === "365");
            const created_ = servers.state.calendar.events.find((e) => e.title === "Review Angebot");
            const own = page.locator(`[data-testid="cal-event"][data-external-id="${created_.external_id}"]`);
            await own.click({ button: "right" });
            await page.getByTestId("cal-remove").click();
            await page.getByText("Termin entfernt").waitFor();
            const del = await waitForRequest(servers, { path: "/calendar/event/delete" });
            expectEqual(bodyOf(del[0]), { event_id: created_.external_id }, "delete request");
            await own.waitFor({ state: "detached" });
            expectEqual(
              servers.state.calendar.events.some((e) => e.title === "Review Angebot"),
              false,
              "gone on the server",
            );
          },
          { bridgeOptions: { answers: { recap_show: null, vorbereiten_show: null } } },
        ),
    ],
    [
      "to-dos: ticked (and moved after 3 s), renamed and handed over, each change sent",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          await page.getByTestId("todos-card").waitFor();
          expectEqual(await page.getByTestId("todos-card").getByTestId("todo-row").count(), 3, "rows in the card");
          await page.getByTestId("todos-card").locator("span", { hasText: "To-dos" }).click();
          const panel = page.getByTestId("todos-panel");
          await panel.waitFor();
          const row = (id) => panel.locator(`[data-testid="todo-row"][data-todo-id="${id}"]`);
          await row(1).waitFor();

          await row(1).getByTestId("todo-tick").click();
          const tick = await waitForRequest(servers, { path: "/todos/1/status" });
          expectEqual(tick[0].query, { status: "resolved" }, "status request");
          expectEqual(await row(1).getAttribute("data-done"), "true", "shown as done at once");
          await panel.getByTestId("todos-done-toggle").waitFor({ timeout: 6000 });
          expectEqual(
            await panel.getByTestId("todos-open").locator('[data-todo-id="1"]').count(),
            0,
            "moved out of the open list",
          );

          await row(2).getByTestId("todo-text").click();
          await row(2).getByTestId("todo-edit").fill("Folien für Planung Q1");
          await row(2).getByTestId("todo-edit").press("Enter");
          const renamed = await waitForRequest(servers, { path: "/todos/2/text" });
          expectEqual(bodyOf(renamed[0]), { text: "Folien für Planung Q1" }, "rename request");
          expectEqual(await row(2).getByTestId("todo-text").textContent(), "Folien für Planung Q1", "new text shown");

          await row(3).getByTestId("todo-expand").click();
          await row(3).getByTestId("todo-reassign-open").click();
          await row(3).getByTestId("todo-reassign-name").fill("Tom Weiß");
          await row(3).getByTestId("todo-reassign-submit").click();
          await page.getByText("An Tom Weiß verwiesen").waitFor();
          const handed = await waitForRequest(servers, { path: "/todos/3/reassign" });
          expectEqual(
            bodyOf(handed[0]),
            { assignee_name: "Tom Weiß", assignee_email: null, note: null },
            "reassign request",
          );
          expectEqual(
            servers.state.todos.items.find((t) => t.id === 3).status,
            "handed_over",
            "handed over on the server",
          );

          // "Mit marlix erledigen" hands the to-do to the chat with its prompt.
          await row(2).getByTestId("todo-expand").click();
          await row(2).getByTestId("todo-ask").click();
          await page.getByTestId("todos-panel").waitFor({ state: "detached" });
          const prompt = await page.locator("[data-chat-input]").inputValue();
          expect(prompt.startsWith("Aufgabe: Folien für Planung Q1\n"), "prompt in the composer: " + prompt);
          expect(prompt.includes("Hilf mir, das konkret anzugehen"), "closing line of the prompt");
        }),
    ],
  ];
};
