// The workspace's chat: streamed answers with sources, the queue, replaced answers, artifacts in
// the side panel, maintenance and connection failures, history, follow-up questions, dictation.
import { expectEqual } from "../harness.mjs";
import chatRoutes from "../../fake-servers/routes/chat.mjs";

const SIZE_KEY = "__orvixHtmlSize";

/** Waits for a condition of the test process (server state), with a bound. */
async function until(what, fn, ms = 10_000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export default ({ servers, home, withBrowser, signedInAs }) => {
  const streamBodies = () =>
    servers.requests({ server: "knowledge", path: "/chat/stream" }).map((r) => JSON.parse(r.body));

  async function openChat(page, { answers } = {}) {
    await signedInAs(page, "anna@example.com");
    if (answers) await page.evaluate((a) => localStorage.setItem("e2e-bridge-answers", JSON.stringify(a)), answers);
    await page.goto(home);
    await page.getByTestId("workspace").waitFor();
    await page.getByTestId("chat-input").waitFor();
  }
  async function ask(page, text) {
    await page.getByTestId("chat-input").fill(text);
    await page.getByTestId("chat-input").press("Enter");
  }
  const assistant = (page) => page.getByTestId("assistant-turn");
  const lastDone = (page) => page.locator('[data-testid="assistant-turn"][data-done="true"]').last();

  return [
    [
      "a message streams its answer with sources, and later messages carry the session",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          await openChat(page);
          await page.getByTestId("welcome").waitFor();
          await ask(page, "Wann kommt das Angebot?");
          await lastDone(page).waitFor();
          const text = await assistant(page).last().locator(".markdown").innerText();
          expectEqual(
            text.replace(/\s+/g, " ").trim(),
            "Laut der Mail 1 kommt das Angebot bis Freitag.",
            "answer text with its badge",
          );
          expectEqual(await page.getByTestId("source-badge").count(), 1, "one source badge");
          await page.getByTestId("sources-button").click();
          // The two mails differ only by the reply prefix: they merge into one row.
          expectEqual(
            await page.getByTestId("source-title").allInnerTexts(),
            ["Angebot Q3", "Nordlicht Wiki"],
            "merged sources",
          );
          await page.keyboard.press("Escape");
          expectEqual(await page.getByTestId("user-bubble").innerText(), "Wann kommt das Angebot?", "user turn");

          await ask(page, "Und der Preis?");
          await page.locator('[data-testid="assistant-turn"][data-done="true"]').nth(1).waitFor();
          const bodies = streamBodies();
          expectEqual(
            Object.keys(bodies[0]),
            ["message", "use_history", "use_web", "attachment_doc_ids", "model", "mode"],
            "first body keys",
          );
          expectEqual(
            bodies[0],
            {
              message: "Wann kommt das Angebot?",
              use_history: true,
              use_web: false,
              attachment_doc_ids: [],
              model: "claude-opus-4-8",
              mode: "schnell",
            },
            "first body",
          );
          expectEqual(
            [bodies[1].session_id, bodies[1].message],
            [7, "Und der Preis?"],
            "second message goes with the session",
          );
          expectEqual(
            await page.evaluate(() => localStorage.getItem("orvix-demo-session-id")),
            "7",
            "stored session id",
          );
        }),
    ],
    [
      "messages typed while an answer streams are queued and sent in order",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.chat.next.push("held", "slow", "slow");
          servers.state.chat.hold = true;
          await openChat(page);
          await ask(page, "Erste");
          await until("the first stream to open", () => servers.state.chat.open === 1);
          await ask(page, "Zweite");
          await ask(page, "Dritte");
          expectEqual(
            await page.getByTestId("queue-item").allInnerTexts(),
            ["Zweite\nJetzt senden", "Dritte\nJetzt senden"],
            "queue list",
          );
          expectEqual(await page.getByTestId("chat-input").inputValue(), "", "composer cleared");
          servers.state.chat.hold = false;
          await page.locator('[data-testid="assistant-turn"][data-done="true"]').nth(2).waitFor({ timeout: 15_000 });
          expectEqual(
            streamBodies().map((b) => b.message),
            ["Erste", "Zweite", "Dritte"],
            "sent in order",
          );
          expectEqual(await page.getByTestId("queue-item").count(), 0, "queue drained");
          const answers = await page.locator('[data-testid="assistant-turn"] .markdown').allInnerTexts();
          expectEqual(
            answers.map((a) => a.trim()),
            ["Antwort auf Erste", "Antwort auf Zweite", "Antwort auf Dritte"],
            "answers in order",
          );
        }),
    ],
    [
      "a done with replace_content leaves exactly its answer",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.chat.next.push("replace");
          await openChat(page);
          await ask(page, "Bitte kurz");
          await lastDone(page).waitFor();
          expectEqual(
            (await assistant(page).locator(".markdown").innerText()).trim(),
            "Endgültige Antwort.",
            "replaced content",
          );
        }),
    ],
    [
      "an html token opens the page in the side panel, sandboxed away from the app's storage",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.chat.next.push("html");
          await openChat(page);
          await ask(page, "Bau mir einen Rechner");
          const panel = page.getByTestId("artifact-panel");
          await panel.and(page.locator('[data-doc-id="901"][data-kind="page"]')).waitFor();
          // While the panel shows it, the answer's artifact is only the small in-focus button.
          await assistant(page).getByTestId("focused-button").waitFor();
          const panelFrame = page.getByTestId("artifact-panel-frame-page");
          expectEqual(await panelFrame.getAttribute("sandbox"), "allow-scripts allow-popups", "panel sandbox");
          const inPanel = page.frameLocator('[data-testid="artifact-panel-frame-page"]');
          await inPanel.locator("body[data-storage]").waitFor();
          expectEqual(
            await inPanel.locator("body").getAttribute("data-storage"),
            "blocked",
            "panel page reads no storage",
          );

          await page.getByTestId("artifact-close").click();
          const inline = page.getByTestId("html-artifact");
          await inline.and(page.locator('[data-height]:not([data-height=""])')).waitFor();
          expectEqual(
            await page.getByTestId("html-artifact-frame").getAttribute("sandbox"),
            "allow-scripts allow-popups",
            "inline sandbox",
          );
          const inFrame = page.frameLocator('[data-testid="html-artifact-frame"]');
          expectEqual(
            await inFrame.locator("body").getAttribute("data-storage"),
            "blocked",
            "inline page reads no storage",
          );
          expectEqual(await inline.getAttribute("data-error"), "storage blocked", "the page's own report arrives");
          // A report with the right key and document from another window is ignored.
          await page.evaluate((k) => window.postMessage({ key: k, docId: 901, height: 1999 }, "*"), SIZE_KEY);
          await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
          if ((await inline.getAttribute("data-height")) === "1999") throw new Error("a foreign report was taken");

          // Sharing while the clipboard refuses: the link is shown whole, to be copied by hand.
          await page.evaluate(() => {
            navigator.clipboard.writeText = () =>
              Promise.reject(new DOMException("Document is not focused.", "NotAllowedError"));
          });
          const toastBody = page.getByTestId("toast").getByTestId("toast-body");
          await page.getByTestId("artifact-share").click();
          await toastBody.getByText("https://share.example.com/p/901").waitFor();
          await page.getByTestId("toast").getByRole("button", { name: "Schließen" }).click();
          await page.getByTestId("artifact-share").click();
          const failedToast = page
            .getByTestId("toast")
            .filter({ hasText: "Kopieren fehlgeschlagen — der Link zum Kopieren von Hand:" });
          await failedToast.waitFor();
          const shownLink = await failedToast
            .getByTestId("toast-body")
            .evaluate((el) => ({ text: el.textContent, clipped: el.scrollWidth > el.clientWidth + 1 }));
          expectEqual(
            shownLink,
            { text: "https://share.example.com/p/901", clipped: false },
            "the whole link in the toast",
          );
          await failedToast.getByRole("button", { name: "Schließen" }).click();
          await page.getByTestId("artifact-focus").click();
          await panel.waitFor();
        }),
    ],
    [
      "with a sheet in the side panel a show token opens the new sheet and keeps the lineage",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.chat.next.push("sheet", "show2");
          await openChat(page);
          await ask(page, "Zeig die Tabelle");
          await page.getByTestId("document-card").click();
          await page.getByTestId("artifact-sheet").getByText("12000").waitFor();
          await ask(page, "Ändere den Designposten");
          await page.locator('[data-testid="artifact-panel"][data-doc-id="904"]').waitFor();
          await page.getByTestId("artifact-sheet").getByText("15000").waitFor();
          expectEqual(await page.getByTestId("focused-button").count(), 2, "both sheets of the lineage are in focus");
          expectEqual(streamBodies()[1].focused_doc_id, 903, "the open sheet goes with the message");
        }),
    ],
    [
      "a 503 or 502 shows the maintenance toast and keeps only the user's turns",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.chat.next.push("maintenance", "gateway");
          await openChat(page);
          await ask(page, "Hallo?");
          await page.getByText("Gleich wieder erreichbar").waitFor();
          await page.getByTestId("user-bubble").waitFor();
          await until("the first answer", () => servers.requests({ path: "/chat/stream" }).length === 1);
          await ask(page, "Noch da?");
          await page.getByTestId("user-bubble").nth(1).waitFor();
          await until("the second answer", () => servers.requests({ path: "/chat/stream" }).length === 2);
          await page.waitForFunction(
            () =>
              !document
                .querySelector("[data-testid=chat-input]")
                ?.closest("form")
                ?.querySelector("[data-testid=send]")
                ?.getAttribute("aria-label")
                ?.startsWith("Einreihen"),
          );
          expectEqual(await assistant(page).count(), 0, "no assistant turn");
        }),
    ],
    [
      "a dropped connection keeps the text so far and adds the error; a stream without an end ends its turn",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.chat.next.push("drop", "noend", "error");
          servers.state.chat.hold = true;
          await openChat(page);
          await ask(page, "Erzähl");
          await assistant(page).getByText("Bis hierher kam es.").waitFor();
          servers.state.chat.hold = false;
          await lastDone(page).waitFor();
          const dropped = (await assistant(page).last().innerText()).replace(/\s+/g, " ");
          if (!dropped.startsWith("Bis hierher kam es. Connection error:")) throw new Error("dropped turn: " + dropped);
          await ask(page, "Weiter");
          await page.locator('[data-testid="assistant-turn"][data-done="true"]').nth(1).waitFor();
          expectEqual(
            (await assistant(page).nth(1).locator(".markdown").innerText()).trim(),
            "Halbe Antwort",
            "unended turn keeps its text",
          );
          expectEqual(
            await assistant(page).nth(1).getByTestId("answer-cut-off").innerText(),
            "Die Antwort brach ab, bevor sie vollständig war.\nErneut fragen",
            "cut-off note with its button",
          );
          await ask(page, "Noch mal");
          await page.locator('[data-testid="assistant-turn"][data-done="true"]').nth(2).waitFor();
          expectEqual(
            (await assistant(page).nth(2).locator(".markdown").innerText()).replace(/\s+/g, " ").trim(),
            "Teil Error: Modell überlastet",
            "error event",
          );
        }),
    ],
    [
      "a running answer is stopped with its button: the text stays, the queued question goes, and asking again answers",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.chat.next.push("held", "default", "default");
          servers.state.chat.hold = true;
          await openChat(page);
          await ask(page, "Erzähl");
          await assistant(page).getByText("Antwort auf").waitFor();
          await ask(page, "Und dann?");
          const queued = page.getByRole("button", { name: "Jetzt senden" });
          expectEqual(await queued.isDisabled(), true, "the queued question waits for the running answer");
          await page.getByTestId("stop-answer").click();
          const note = assistant(page).first().getByTestId("answer-cut-off");
          await note.waitFor();
          expectEqual(
            await note.innerText(),
            "Du hast die Antwort angehalten.\nErneut fragen",
            "stopped note with its button",
          );
          expectEqual(
            (await assistant(page).first().locator(".markdown").innerText()).trim(),
            "Antwort auf",
            "the text so far stays",
          );
          // The queued question goes at once; the held stream is closed by the client.
          await page.locator('[data-testid="assistant-turn"][data-done="true"]').nth(1).waitFor();
          expectEqual(await page.getByTestId("stop-answer").count(), 0, "no stop button without a running answer");
          servers.state.chat.hold = false;
          await note.getByTestId("answer-ask-again").click();
          await page.locator('[data-testid="assistant-turn"][data-done="true"]').nth(2).waitFor();
          expectEqual(
            streamBodies().map((b) => b.message),
            ["Erzähl", "Und dann?", "Erzähl"],
            "the questions sent",
          );
          await until("the held stream closed", () => servers.state.chat.open === 0);
        }),
    ],
    [
      "a session of 45 turns restores ten and pages older ones in twenties",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          chatRoutes.seedSession(servers.state, 12, 45);
          await openChat(page);
          const turns = page.locator("[data-turn-role]");
          await turns.nth(9).waitFor();
          expectEqual(await turns.count(), 10, "restored turns");
          expectEqual(
            await turns
              .first()
              .innerText()
              .then((t) => t.split("\n")[0]),
            "Nachricht 36",
            "first restored",
          );
          await page.getByTestId("load-older").click();
          await turns.nth(29).waitFor();
          expectEqual(
            await turns
              .first()
              .innerText()
              .then((t) => t.split("\n")[0]),
            "Nachricht 16",
            "after one page",
          );
          await page.getByTestId("load-older").click();
          await turns.nth(44).waitFor();
          expectEqual(await page.getByTestId("load-older").count(), 0, "no more older turns");
          await ask(page, "Neu");
          await page.locator('[data-testid="assistant-turn"][data-done="true"]').nth(22).waitFor();
          expectEqual(streamBodies()[0].session_id, 12, "message in the restored session");
        }),
    ],
    [
      "a follow-up question is answered through the phrased selection",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.chat.next.push("clarify", "default");
          await openChat(page);
          await ask(page, "Wie steht das Projekt?");
          const card = page.getByTestId("clarify-card");
          await card.waitFor();
          await card.getByText("Südwind").click();
          await card.getByText("Nordlicht").click();
          await card.getByTestId("clarify-send").click();
          await card.getByText("✓ Beantwortet").waitFor();
          await page.locator('[data-testid="assistant-turn"][data-done="true"]').nth(1).waitFor();
          const phrase = servers.requests({ path: "/chat/phrase-answer" }).map((r) => JSON.parse(r.body));
          expectEqual(
            phrase,
            [{ question: "Welches Projekt meinst du?", answers: ["Nordlicht", "Südwind"], free_text: "" }],
            "phrase request",
          );
          await until("the stored selection", () => servers.requests({ path: "/chat/clarify-selected" }).length === 1);
          expectEqual(
            JSON.parse(servers.requests({ path: "/chat/clarify-selected" })[0].body).session_id,
            "7",
            "selection stored with the session",
          );
          expectEqual(streamBodies()[1].message, "Ich meine Nordlicht und Südwind.", "phrased answer sent");
        }),
    ],
    [
      "hostile HTML in an answer renders nothing executable",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.chat.next.push("hostile");
          await openChat(page);
          await ask(page, "Zeig HTML");
          await lastDone(page).waitFor();
          const md = assistant(page).locator(".markdown");
          await md.locator("summary").getByText("Mehr").waitFor();
          expectEqual(await page.evaluate(() => window.__pwned ?? null), null, "nothing ran");
          expectEqual(await md.locator("script, [onerror]").count(), 0, "no script, no handler");
          expectEqual(await md.locator("a").getAttribute("href"), null, "script address removed");
        }),
    ],
    [
      "dictation appends the transcript to the composer",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          await openChat(page, {
            answers: {
              voice_start: { ok: true },
              voice_stop: { wav_base64: "UklGRiQAAABXQVZF", duration_secs: 1, sample_rate: 16000, channels: 1 },
            },
          });
          await page.getByTestId("chat-input").fill("Bitte notieren:  ");
          await page.getByTestId("dictate").click();
          await page.locator('[data-testid="voice-bar"][data-state="listening"]').waitFor();
          await page.getByTestId("voice-stop").click();
          await page.getByTestId("voice-bar").waitFor({ state: "detached" });
          expectEqual(
            await page.getByTestId("chat-input").inputValue(),
            "Bitte notieren: Notiz aus der Sprache",
            "composer text",
          );
          // The caret stands after the inserted text, in the focused composer, ready to type on.
          await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "chat-input");
          const caret = await page
            .getByTestId("chat-input")
            .evaluate((el) => [el.selectionStart, el.selectionEnd, el.value.length]);
          expectEqual(caret, [37, 37, 37], "caret at the end");
          await page.keyboard.type(" und mehr");
          expectEqual(
            await page.getByTestId("chat-input").inputValue(),
            "Bitte notieren: Notiz aus der Sprache und mehr",
            "typing goes on at the end",
          );
          const req = servers.requests({ path: "/transcribe-voice" });
          expectEqual(
            req.map((r) => r.query.language),
            ["de"],
            "language of the request",
          );
        }),
    ],
    [
      "a narrow window hides the widget column until Ctrl+L; the side panel's width is dragged and kept",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.chat.next.push("html");
          await page.setViewportSize({ width: 1000, height: 780 });
          try {
            await openChat(page);
            expectEqual(
              await page.getByTestId("workspace-body").getByTestId("widget-column").count(),
              0,
              "no widget column in a narrow row",
            );
            await page.keyboard.press("Control+l");
            await page.getByTestId("rail-overlay").getByTestId("widget-column").waitFor();
            await page.getByTestId("rail-backdrop").click({ position: { x: 500, y: 300 } });
            await page.getByTestId("rail-overlay").waitFor({ state: "detached" });

            await page.setViewportSize({ width: 1400, height: 780 });
            await ask(page, "Bau mir einen Rechner");
            await page.getByTestId("artifact-panel").waitFor();
            const handle = await page.getByTestId("artifact-separator").boundingBox();
            await page.mouse.move(handle.x + 2, handle.y + 200);
            await page.mouse.down();
            await page.mouse.move(1395, handle.y + 200, { steps: 4 });
            await page.mouse.up();
            expectEqual(
              await page.evaluate(() => localStorage.getItem("marlix.artifactPanelWidth")),
              "340",
              "the narrowest panel",
            );
            const sep = await page.getByTestId("artifact-separator").boundingBox();
            await page.mouse.move(sep.x + 2, sep.y + 200);
            await page.mouse.down();
            await page.mouse.move(5, sep.y + 200, { steps: 4 });
            await page.mouse.up();
            expectEqual(
              await page.evaluate(() => localStorage.getItem("marlix.artifactPanelWidth")),
              "980",
              "420 pixels left for the rest",
            );
          } finally {
            await page.setViewportSize({ width: 1240, height: 780 });
          }
        }),
    ],
    [
      "signing out while an answer streams ends the request",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.chat.next.push("slow");
          await openChat(page);
          await ask(page, "Lange Antwort");
          await until("the stream to open", () => servers.state.chat.open === 1);
          await page.getByTestId("account-button").click();
          await page.getByTestId("sign-out").click();
          await until("the stream to close", () => servers.state.chat.open === 0);
          await page.locator('[data-testid="onboarding"]').waitFor();
        }),
    ],
  ];
};
