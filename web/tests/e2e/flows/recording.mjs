// The recording and meeting pages: the prompt with its sizing and delivery, the recording setup
// window with its merged list and row actions, the recap, the preparation and the prompt gallery.
import { expectEqual } from "../harness.mjs";

const b64 = (payload) => Buffer.from(JSON.stringify(payload), "utf8").toString("base64url");
const now = () => Math.floor(Date.now() / 1000);

const DEVICES = {
  eingabe: null,
  ausgabe: "AirPods Pro",
  liste: [
    { name: "MacBook Pro Mikrofon (Built-in)", kind: "input", is_default: true },
    { name: "Shure MV7", kind: "input", is_default: false },
    { name: "AirPods Pro", kind: "output", is_default: false },
  ],
};

export default ({ servers, urls, withBrowser, calls }) => {
  const signIn = (page) =>
    page.evaluate((k) => {
      localStorage.setItem("orvix-server-url", k);
      localStorage.setItem("orvix-session-token", "tok-e2e");
      localStorage.setItem("orvix-user-id", "anna@example.com");
      localStorage.setItem("marlix.locale", "de");
    }, urls.knowledge);
  const cmds = async (page, name) => (await calls(page)).filter((c) => c.cmd === name).map((c) => c.args);
  const waitCall = (page, name, n = 1) =>
    page.waitForFunction(([c, k]) => window.__marlixTest.calls.filter((x) => x.cmd === c).length >= k, [name, n]);

  return [
    [
      "the workspace in a narrow window: upload credentials at once, a prompt-started recording survives resizes and ends with the call, upload progress is shown",
      () =>
        withBrowser(
          async (page) => {
            await page.setViewportSize({ width: 500, height: 780 });
            await page.goto(urls.pages + "/");
            await signIn(page);
            await page.reload();
            await page.getByTestId("workspace").waitFor();
            await waitCall(page, "rec_set_upload_credentials");
            expectEqual(
              await cmds(page, "rec_set_upload_credentials"),
              [{ req: { apiUrl: urls.knowledge, apiKey: "e2e-service-key", userId: "anna@example.com" } }],
              "credentials handed over in a narrow window",
            );

            // The prompt's "Aufnehmen" reaches the main window as a join.
            await page.evaluate(() =>
              window.dispatchEvent(
                new CustomEvent("marlix:join-meeting", {
                  detail: { title: "Weekly", provider: "zoom", hasUrl: false, micPids: [42] },
                }),
              ),
            );
            await waitCall(page, "meeting_watch_start");
            await page.locator("[data-testid=rec-control][data-state=recording]").waitFor();
            // Across the narrow width and back, twice.
            for (const width of [1240, 500, 1240]) {
              await page.setViewportSize({ width, height: 780 });
              await page.locator("[data-testid=rec-control][data-state=recording]").waitFor();
            }
            expectEqual((await cmds(page, "rec_set_upload_credentials")).length, 1, "credentials once, not per layout");

            await page.evaluate(() =>
              window.__MARLIX__.__dispatch("upload-progress", { session_path: "/r/1", pct: 37.2, bytes: 1, total: 3 }),
            );
            const bar = page.getByTestId("toast").getByRole("progressbar");
            await bar.waitFor();
            expectEqual(
              await page.getByTestId("toast-text").textContent(),
              "Aufnahme wird hochgeladen 37%",
              "progress text",
            );
            expectEqual(
              [
                await bar.getAttribute("aria-valuenow"),
                await bar.getAttribute("aria-valuemin"),
                await bar.getAttribute("aria-valuemax"),
              ],
              ["37", "0", "100"],
              "progress value",
            );

            await page.evaluate(() =>
              window.__MARLIX__.__dispatch("meeting-app-quit", { provider: "zoom", reason: "mic" }),
            );
            await waitCall(page, "rec_stop_and_upload");
            await waitCall(page, "meeting_watch_stop");
            expectEqual((await cmds(page, "rec_stop_and_upload")).length, 1, "one stop and upload");
            await page.locator("[data-testid=rec-control][data-state=idle]").waitFor();
          },
          {
            bridgeOptions: {
              answers: { rec_list_orphaned: [], rec_status: { state: "recording", elapsed_seconds: 3 } },
            },
          },
        ),
    ],
    [
      "the reminder prompt sizes its window, sends each answer and closes after the last one",
      () =>
        withBrowser(async (page) => {
          const t = now();
          const items = [
            {
              id: "a",
              title: "Jour fixe „Vertrieb“",
              startTs: t + 50,
              endTs: t + 1850,
              meetingUrl: "https://teams.microsoft.com/l/x",
              provider: "teams",
            },
            { id: "b", title: "<b>Planung</b>", startTs: t + 900, endTs: null, meetingUrl: null, provider: null },
            {
              id: "c",
              title: "Review",
              startTs: t + 960,
              endTs: t + 2760,
              meetingUrl: "https://zoom.us/j/1",
              provider: "zoom",
            },
          ];
          await page.goto(`${urls.pages}/meeting-toast?p=${b64({ kind: "reminder", items, geraete: DEVICES })}`);
          await page.getByTestId("reminder-card").nth(2).waitFor();
          await page.waitForFunction(
            () => document.body.innerText.includes("Geräte") || document.querySelector("[data-testid=device-block]"),
          );
          const first = page.getByTestId("reminder-card").nth(0);
          expectEqual(await first.getByTestId("badge").textContent(), "in 1 Min", "badge a minute ahead");
          expectEqual(await first.getByTestId("badge").getAttribute("data-tone"), "amber", "amber badge");
          expectEqual(
            await first.locator("[data-kind]").allTextContents(),
            ["Vorbereiten", "Jetzt beitreten"],
            "buttons without snooze",
          );
          const second = page.getByTestId("reminder-card").nth(1);
          expectEqual(await second.getByTestId("card-title").textContent(), "<b>Planung</b>", "title as plain text");
          expectEqual(
            await second.locator("[data-kind]").allTextContents(),
            ["Snooze", "Aufnehmen"],
            "buttons without provider",
          );
          expectEqual(
            await page.getByTestId("device-mic").textContent(),
            "MacBook Pro Mikrofon",
            "default input without Built-in",
          );
          expectEqual(await page.getByTestId("device-out").textContent(), "AirPods Pro", "saved output");

          const heights = async () => (await cmds(page, "meeting_toast_resize")).map((a) => a.height);
          await page.waitForFunction(() =>
            window.__marlixTest.calls.some((c) => c.cmd === "meeting_toast_resize" && c.args.height > 300),
          );
          const tall = Math.max(...(await heights()));

          await second.getByRole("button", { name: "Snooze", description: "Später erinnern" }).click();
          await page.getByRole("menuitem", { name: "in 5 Min. erinnern" }).click();
          await waitCall(page, "meeting_action_push");
          const [snooze] = await cmds(page, "meeting_action_push");
          expectEqual(
            { ...snooze.payload, fireAtSec: typeof snooze.payload.fireAtSec },
            {
              action: "snooze",
              id: "b",
              title: "<b>Planung</b>",
              startTs: t + 900,
              endTs: null,
              url: null,
              provider: null,
              fireAtSec: "number",
            },
            "snooze action",
          );
          expectEqual(
            snooze.payload.fireAtSec >= t + 300 && snooze.payload.fireAtSec <= t + 310,
            true,
            "snooze five minutes from now",
          );
          await page.waitForFunction(
            (h) => window.__marlixTest.calls.filter((c) => c.cmd === "meeting_toast_resize").at(-1).args.height < h,
            tall,
          );
          expectEqual(await page.getByTestId("reminder-card").count(), 2, "two cards left");

          await page.getByTestId("reminder-card").nth(1).locator("[data-kind=join]").click();
          await page.getByTestId("reminder-card").nth(0).locator("[data-kind=join]").click();
          await waitCall(page, "plugin:window|close");
          const actions = (await cmds(page, "meeting_action_push")).map((a) => [
            a.payload.action,
            a.payload.id,
            a.payload.url,
          ]);
          expectEqual(
            actions,
            [
              ["snooze", "b", null],
              ["join", "c", "https://zoom.us/j/1"],
              ["join", "a", "https://teams.microsoft.com/l/x"],
            ],
            "actions",
          );
          expectEqual((await cmds(page, "meeting_toast_close")).length, 1, "prompt closed natively");
        }),
    ],
    [
      "a detected call: the device block opens, and a refused command falls back to the event",
      () =>
        withBrowser(
          async (page) => {
            const p = {
              kind: "detected",
              provider: "zoom",
              providerName: "Zoom",
              watchProvider: "zoom",
              micPids: [1234],
              geraete: DEVICES,
              title: "",
            };
            await page.goto(`${urls.pages}/meeting-toast?p=${b64(p)}`);
            await page.getByTestId("single-card").waitFor();
            expectEqual(await page.getByTestId("card-title").textContent(), "Meeting erkannt", "title");
            expectEqual(await page.getByTestId("card-second").textContent(), "Zoom", "provider name");
            await page.getByTestId("device-block").click();
            await page.getByTestId("device-block-open").waitFor();
            await page.getByTestId("device-option-input").nth(1).click();
            await page.getByRole("button", { name: "Geräteauswahl schließen" }).click();
            expectEqual(await page.getByTestId("device-mic").textContent(), "Shure MV7", "chosen microphone");
            await page.getByTestId("record").click();
            await waitCall(page, "plugin:window|close");
            const emitted = (await cmds(page, "emit")).filter((e) => e.event === "meeting-toast-action");
            // The chosen microphone travels with the join: it is the one that recording uses.
            expectEqual(
              emitted.map((e) => e.payload),
              [
                {
                  action: "join",
                  title: "",
                  provider: "zoom",
                  docId: null,
                  docTs: null,
                  micPids: [1234],
                  micDevice: "Shure MV7",
                },
              ],
              "event fallback",
            );
            const logs = (await cmds(page, "plugin:log|log")).map((l) => l.message).join("\n");
            expectEqual(
              logs.includes("REC-UI TOAST invoke fehlgeschlagen: Fenster weg — Fallback Event"),
              true,
              "fallback logged",
            );
          },
          { bridgeOptions: { answers: { meeting_action_push: { __reject: "Fenster weg" } } } },
        ),
    ],
    [
      "an unreadable prompt payload renders nothing and sends nothing",
      () =>
        withBrowser(async (page) => {
          await page.goto(`${urls.pages}/meeting-toast?p=%%%`);
          await page.getByTestId("toast-empty").waitFor();
          expectEqual(await cmds(page, "meeting_action_push"), [], "no action");
        }),
    ],
    [
      "the recording window merges server and local recordings, sends one, opens a recap and starts a recording",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          await signIn(page);
          const t = now();
          const local = [
            {
              sessionPath: "/cache/rec/session-a/x",
              title: "Kundengespräch Nordlicht",
              startedAt: new Date((t - 86_400 + 60) * 1000).toISOString(),
              durationSeconds: 1830,
              sizeBytes: 1,
              uploaded: false,
              uploading: false,
            },
            {
              sessionPath: "/cache/rec/session-b/y",
              title: "Entwurf <i>",
              startedAt: new Date((t - 600) * 1000).toISOString(),
              durationSeconds: 75.9,
              sizeBytes: 1,
              uploaded: false,
              uploading: false,
            },
          ];
          await page.evaluate((answers) => localStorage.setItem("e2e-bridge-answers", JSON.stringify(answers)), {
            rec_check_mic_permission: "NotDetermined",
            rec_list_orphaned: local,
            rec_list_devices: [
              { name: "Headset", kind: "input", is_default: true },
              { name: "Lautsprecher", kind: "output", is_default: true },
            ],
            rec_get_user_settings: { mic_device: "Headset", sys_device: null },
            rec_status: { state: "idle" },
            rec_has_voice_reference: true,
            rec_start: { mic_device: "Headset", sys_device: "", mic_sample_rate: 0, sys_sample_rate: 0 },
            rec_retry_upload: { markdown_path: "m", audio_path: "a", transcript: "", ingest_triggered: true },
          });
          await page.goto(`${urls.pages}/recording`);
          await page.getByTestId("rec-list").waitFor();
          const titles = await page.getByTestId("rec-title").allTextContents();
          expectEqual(titles, ["Entwurf <i>", "Kundengespräch Nordlicht", "Weekly"], "merged rows, newest first");
          expectEqual(
            await page
              .getByTestId("rec-row")
              .nth(0)
              .getByTestId("rec-meta")
              .textContent()
              .then((s) => s.endsWith(" · 01:15 · noch nicht gesendet")),
            true,
            "local row status",
          );
          expectEqual(
            await page
              .getByTestId("perm-box")
              .textContent()
              .then((s) => s.includes("noch nicht gefragt")),
            true,
            "permission to ask",
          );
          expectEqual(await page.getByTestId("voice-capture").textContent(), "Neu aufnehmen", "saved sample");

          await page.getByTestId("rec-row").nth(0).getByTestId("rec-send").click();
          await waitCall(page, "rec_retry_upload");
          const [retry] = await cmds(page, "rec_retry_upload");
          expectEqual(
            retry,
            {
              sessionPath: "/cache/rec/session-b/y",
              req: { apiUrl: urls.knowledge, apiKey: "e2e-service-key", userId: "anna@example.com" },
            },
            "retry args",
          );

          await page.getByTestId("rec-row").nth(1).getByTestId("rec-recap").click();
          await waitCall(page, "recap_show");
          const [shown] = await cmds(page, "recap_show");
          expectEqual(
            [shown.payload.docId, shown.payload.titel, shown.payload.userId, shown.payload.beitraege],
            [4711, "Kundengespräch Nordlicht", "anna@example.com", []],
            "recap payload",
          );

          await page.getByTestId("rec-row").nth(1).getByTestId("rec-play").click();
          await page.waitForFunction(
            () => document.querySelector("[data-testid=rec-row]:nth-child(2) [data-testid=rec-play]") !== null,
          );
          expectEqual(
            servers.requests({ server: "knowledge", path: "/audio/sign" }).map((r) => r.query.filename),
            ["rec-4711.wav"],
            "signed audio address",
          );

          await page.getByTestId("sys-select").selectOption("Lautsprecher");
          await waitCall(page, "rec_set_user_settings");
          expectEqual(
            (await cmds(page, "rec_set_user_settings"))[0],
            { settings: { mic_device: "Headset", sys_device: "Lautsprecher" } },
            "stored choice",
          );

          await page.getByTestId("rec-start").click();
          await waitCall(page, "rec_close_window");
          expectEqual(
            (await cmds(page, "rec_start"))[0],
            { title: "", micDevice: "Headset", sysDevice: "Lautsprecher" },
            "start args",
          );
          expectEqual(
            (await cmds(page, "emit")).map((e) => [e.event, e.payload]),
            [["rec-started", {}]],
            "rec-started sent",
          );
          expectEqual(
            await page.getByTestId("rec-start").isDisabled(),
            true,
            "start stays disabled while the window closes",
          );
        }),
    ],
    [
      "outside the app the recording page shows the note and the server's list only",
      () =>
        withBrowser(
          async (page) => {
            servers.reset();
            await signIn(page);
            await page.goto(`${urls.pages}/recording`);
            await page.getByText("Aufnehmen funktioniert nur in der Desktop-App.").waitFor();
            await page.getByTestId("rec-list").waitFor();
            expectEqual(
              await page.getByTestId("rec-title").allTextContents(),
              ["Kundengespräch Nordlicht", "Weekly"],
              "server rows",
            );
            expectEqual(await page.getByTestId("rec-recap").count(), 0, "no recap button outside the app");
          },
          { bridge: false },
        ),
    ],
    [
      "the recap loads its transcript, names a speaker, assigns no meeting and shares by e-mail",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          await signIn(page);
          const recap = servers.state.rec.docs[4711];
          await page.goto(`${urls.pages}/recap?p=${b64({ ...recap, beitraege: [], userId: "anna@example.com" })}`);
          await page.getByTestId("recap-title").waitFor();
          await page.getByTestId("transcript-toggle").getByText("3 Beiträge").waitFor();
          await page.getByTestId("transcript-toggle").click();
          expectEqual(
            await page.getByTestId("turn-speaker").allTextContents(),
            ["Sprecher 1", "Anna Demo", "Sprecher 2"],
            "turns from the server",
          );

          const rows = await page
            .getByTestId("speaker-row")
            .evaluateAll((els) => els.map((e) => e.getAttribute("data-label")));
          expectEqual(
            rows,
            ["Sprecher 1", "Anna Demo", "Sprecher 2"],
            "the speaker, then the transcript's other labels",
          );
          await page.getByTestId("speaker-row").nth(2).getByTestId("speaker-input").fill("Jana Berg");
          expectEqual(await page.getByTestId("speaker-save").textContent(), "1 zuordnen", "save label");
          await page.getByTestId("speaker-save").click();
          await page.getByTestId("speaker-save").getByText("Gespeichert").waitFor();
          expectEqual(
            servers.requests({ server: "knowledge", path: "/recording/speakers" }).map((r) => JSON.parse(r.body)),
            [{ doc_id: 4711, mapping: { "Sprecher 2": "Jana Berg" } }],
            "speaker request",
          );
          expectEqual(
            await page.getByTestId("turn-speaker").allTextContents(),
            ["Sprecher 1", "Anna Demo", "Jana Berg"],
            "renamed turn",
          );

          await page.getByTestId("meeting-chip").click();
          await page.getByTestId("no-meeting").click();
          await page.getByTestId("meeting-chip").getByText("Ohne Termin").waitFor();
          expectEqual(
            servers.requests({ server: "knowledge", path: "/recording/recap/termin" }).map((r) => JSON.parse(r.body)),
            [{ doc_id: 4711, event_id: null }],
            "no meeting",
          );

          await page.getByTestId("to-share").click();
          await page.getByTestId("share-view").waitFor();
          await page.getByTestId("address-input").fill("  Max.Mustermann@Firma.de ");
          await page.getByTestId("address-add").click();
          const recipients = await page
            .getByTestId("recipient")
            .evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute("data-selected")]));
          expectEqual(
            recipients.map((r) => r[1]),
            ["1", "0", "1"],
            "preselected and added recipients",
          );
          expectEqual(recipients[2][0].includes("Max Mustermann"), true, "name from the address");
          await page
            .getByTestId("sender-note")
            .getByText("Wird über marlix verschickt — Antworten gehen an dich.")
            .waitFor();
          expectEqual(await page.getByTestId("share-footer").textContent(), "Geht an 2 Personen", "footer");
          await page.getByTestId("share-send").click();
          await page.getByTestId("share-sent").waitFor();
          expectEqual(await page.getByTestId("share-sent").textContent(), "Verschickt von recap@marlix.app.", "sent");
          const share = servers
            .requests({ server: "knowledge", path: "/recording/recap/share" })
            .map((r) => JSON.parse(r.body));
          expectEqual(
            share,
            [
              {
                doc_id: 4711,
                an: ["jana.berg@nordlicht.example", "max.mustermann@firma.de"],
                zusammenfassung: true,
                zusagen: true,
                transkript: true,
                anhaenge: [],
              },
            ],
            "share request",
          );
        }),
    ],
    [
      "the preparation window requests the brief and pages through its sheets to a source",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          await signIn(page);
          const t = now();
          const p = {
            event: { id: "e1", title: "Jour fixe", attendees: ["anna@example.com"] },
            startTs: t + 26 * 3600,
            endTs: t + 27 * 3600,
            provider: "teams",
            userId: "anna@example.com",
            rhythmus: "wöchentlich",
          };
          await page.goto(`${urls.pages}/vorbereiten?p=${b64(p)}`);
          await page.getByTestId("prep-sheet").waitFor();
          expectEqual(await page.getByTestId("prep-pill").textContent(), "in 1 Tag 2 Std", "pill");
          const titles = [];
          for (;;) {
            titles.push([
              await page.getByTestId("prep-kicker").textContent(),
              await page.getByTestId("prep-sheet-title").textContent(),
            ]);
            if ((await page.getByTestId("prep-next").textContent()) === "Fertig") break;
            await page.getByTestId("prep-next").click();
            await page
              .getByTestId("prep-kicker")
              .getByText(`Blatt ${titles.length + 1}/`)
              .waitFor();
          }
          expectEqual(
            titles,
            [
              ["Blatt 1/4", "Worum es geht"],
              ["Blatt 2/4", "Was vorbereiten (1)"],
              ["Blatt 3/4", "Was vorbereiten (2)"],
              ["Blatt 4/4", "Quellen"],
            ],
            "sheets",
          );
          await page.getByTestId("prep-source").nth(0).click();
          await waitCall(page, "plugin:webview|create_webview_window");
          expectEqual(
            (await cmds(page, "plugin:webview|create_webview_window"))[0].options.label,
            "viewer-42",
            "viewer window",
          );
          const body = servers
            .requests({ server: "knowledge", path: "/calendar/briefing" })
            .map((r) => JSON.parse(r.body));
          expectEqual(
            body,
            [{ event_id: "e1", title: "Jour fixe", attendees: ["anna@example.com"], force: false, nur_cache: false }],
            "brief request",
          );
          await page.getByTestId("prep-next").click();
          await waitCall(page, "plugin:window|close");
        }),
    ],
    [
      "a brief of a thousand points keeps its buttons in the 720-wide window, offers only sources it can open",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          await page.setViewportSize({ width: 720, height: 560 });
          await signIn(page);
          const t = now();
          const open = async (brief) => {
            servers.state.rec.briefing = brief;
            const p = { event: { id: "e9", title: "Große Runde" }, startTs: t + 3600, userId: "anna@example.com" };
            await page.goto(`${urls.pages}/vorbereiten?p=${b64(p)}`);
            await page.getByTestId("prep-sheet").waitFor();
          };
          const inside = async (what) => {
            const box = await page.getByTestId(what).boundingBox();
            return box !== null && box.x >= 0 && box.x + box.width <= 720;
          };
          for (const points of [100, 130, 1000]) {
            await open({ about: "Große Runde.", prep: Array.from({ length: points }, (_, i) => `Punkt ${i + 1}`) });
            const sheets = 1 + Math.ceil(points / 3);
            expectEqual(await page.getByTestId("prep-kicker").textContent(), `Blatt 1/${sheets}`, "kicker");
            expectEqual(await inside("prep-next"), true, `Weiter inside the window (${points} points)`);
            await page.getByTestId("prep-next").click();
            await page.getByTestId("prep-kicker").getByText(`Blatt 2/${sheets}`).waitFor();
            expectEqual(await inside("prep-next"), true, `Weiter beside Zurück inside the window (${points} points)`);
          }

          await open({
            about: "Quellen.",
            related: [
              { doc_id: "abc", filename: "Kaputt.pdf", permalink: null },
              { doc_id: "4.5", filename: "Bruch.pdf" },
              { doc_id: -3, filename: "Negativ.pdf" },
              { doc_id: "x1", filename: "Mit Link", permalink: "https://example.com/mit-link" },
              { doc_id: "77", filename: "Ziffern.pdf" },
              { doc_id: 42, filename: "Angebot.pdf" },
            ],
          });
          await page.getByTestId("prep-next").click();
          await page.getByTestId("prep-kicker").getByText("Blatt 2/2").waitFor();
          expectEqual(
            await page.getByTestId("prep-source").allTextContents(),
            ["Mit Link", "Ziffern.pdf", "Angebot.pdf"],
            "only sources that open something",
          );
          await page.getByTestId("prep-source").nth(1).click();
          await waitCall(page, "plugin:webview|create_webview_window");
          expectEqual(
            (await cmds(page, "plugin:webview|create_webview_window")).map((c) => c.options.label),
            ["viewer-77"],
            "viewer windows",
          );
        }),
    ],
    [
      "the recap of a long meeting draws its turns as they come into view",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          await signIn(page);
          const recap = servers.state.rec.docs[4711];
          const beitraege = Array.from({ length: 20000 }, (_, i) => ({
            zeit: `${Math.floor(i / 60)}:${String(i % 60).padStart(2, "0")}`,
            sprecher: i % 2 ? "Sprecher 2" : "Sprecher 1",
            text: `Beitrag ${i + 1}`,
          }));
          // The transcript comes from the server, as a long meeting's does.
          servers.state.rec.docs[4711] = { ...recap, beitraege };
          await page.goto(`${urls.pages}/recap?p=${b64({ ...recap, beitraege: [], userId: "anna@example.com" })}`);
          await page.getByTestId("transcript-toggle").getByText("20000 Beiträge").waitFor();
          await page.getByTestId("transcript-toggle").click();
          await page.getByTestId("turn").first().waitFor();
          const drawn = await page.getByTestId("turn").count();
          expectEqual(drawn > 0 && drawn <= 300, true, `a first part drawn (${drawn})`);
          // Scrolling on brings the next turns, in order.
          let before = drawn;
          for (let round = 0; round < 3; round++) {
            await page.getByTestId("turn").last().scrollIntoViewIfNeeded();
            await page.waitForFunction((n) => document.querySelectorAll("[data-testid=turn]").length > n, before);
            const now = await page.getByTestId("turn").count();
            expectEqual(now > before && now <= before + 300, true, `the next part drawn (${before} → ${now})`);
            before = now;
          }
          expectEqual(
            await page.getByTestId("turn").last().textContent(),
            `${Math.floor((before - 1) / 60)}:${String((before - 1) % 60).padStart(2, "0")}Sprecher ${before % 2 ? 1 : 2}Beitrag ${before}`,
            "turns in order",
          );
        }),
    ],
    [
      "the prompt gallery shows every state through the real prompt page, only the dark tile dark",
      () =>
        withBrowser(
          async (page) => {
            await page.goto(`${urls.pages}/toaster`);
            const tiles = page.getByTestId("toaster-tile");
            await tiles.nth(12).waitFor();
            expectEqual(await tiles.count(), 13, "tiles");
            const seen = [];
            for (let i = 0; i < 13; i++) {
              const tile = tiles.nth(i);
              await tile.scrollIntoViewIfNeeded();
              const frame = tile.frameLocator("iframe");
              await frame.locator("[data-testid=toast-column] > *").first().waitFor();
              const kind = (await frame.locator("[data-testid=single-card]").count())
                ? await frame.locator("[data-testid=single-card]").getAttribute("data-kind")
                : `reminder×${await frame.locator("[data-testid=reminder-card]").count()}`;
              seen.push([
                await tile.getAttribute("data-label"),
                kind,
                await frame.locator("[data-theme]").getAttribute("data-theme"),
              ]);
            }
            expectEqual(
              seen.filter((s) => s[2] === "dark").map((s) => s[0]),
              ["pre · meeting · dunkel"],
              "dark tiles",
            );
            expectEqual(
              seen.map((s) => s[1]),
              [
                "reminder×1",
                "reminder×1",
                "reminder×1",
                "reminder×1",
                "reminder×1",
                "reminder×1",
                "reminder×3",
                "reminder×1",
                "detected",
                "detected",
                "done",
                "app-quit",
                "reminder×1",
              ],
              "states",
            );
          },
          { bridge: false },
        ),
    ],
  ];
};
