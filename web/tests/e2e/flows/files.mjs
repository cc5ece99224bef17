// Attachments and the file store: drops on the chat attach, drops on the widget column or the
// files panel index, the same content twice is known already, pasting follows the focus.
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expectEqual } from "../harness.mjs";

export default ({ servers, home, withBrowser, signedInAs }) => {
  async function workspace(page) {
    servers.reset();
    await signedInAs(page, "anna@example.com");
    await page.evaluate(() => localStorage.setItem("marlix.tour.v3", "1"));
    await page.goto(home);
    await page.getByTestId("workspace").waitFor();
    await page.evaluate(() => {
      window.__toasts = [];
      window.addEventListener("marlix:toast", (e) =>
        window.__toasts.push(e.detail.toast.text + (e.detail.toast.body ? " | " + e.detail.toast.body : "")),
      );
    });
  }

  /** Drops files (name, text content, type) on the element the selector names. */
  const drop = (page, selector, files) =>
    page.evaluate(
      ({ selector, files }) => {
        const dt = new DataTransfer();
        for (const f of files) dt.items.add(new File([f.content], f.name, { type: f.type ?? "" }));
        const el = document.querySelector(selector);
        if (!el) throw new Error("no element " + selector);
        el.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
        el.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
      },
      { selector, files },
    );

  const toastsSeen = (page) => page.evaluate(() => window.__toasts);
  async function waitForToast(page, text) {
    await page.waitForFunction((t) => window.__toasts.includes(t), text, { timeout: 15_000 });
  }
  /** Waits (bounded) until the server has received what `read` looks for. */
  async function serverSaw(read, timeoutMs = 10_000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const found = read();
      if (found.length > 0 || Date.now() > until) return found;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  const attachPosts = () => servers.requests({ server: "knowledge", method: "POST", path: "/chat/attach" });

  return [
    [
      "a drop on the chat attaches files; chips follow the upload and the status stream, and the message carries the document",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          await drop(page, '[data-testid="chat-column"]', [
            { name: "notiz.txt", content: "Nordlicht Notiz", type: "text/plain" },
            { name: "archiv.zip", content: "PK" },
            { name: "kaputt.pdf", content: "%PDF" },
          ]);
          const chips = page.getByTestId("attachment-chip");
          await page.waitForFunction(() => document.querySelectorAll('[data-testid="attachment-chip"]').length === 3);
          expectEqual(await chips.nth(1).getAttribute("title"), "Format .zip nicht unterstützt", "rejected chip");
          await page.locator('[data-testid="attachment-chip"][data-status="ready"]').waitFor();
          await waitForToast(page, "notiz.txt ist bereit | Du kannst jetzt Fragen dazu stellen.");
          await page.locator('[data-testid="attachment-chip"][title="Kein Text gefunden"]').waitFor();
          const posts = attachPosts();
          expectEqual(posts.length, 2, "only the allowed files are uploaded");
          expectEqual(
            [posts[0].headers.authorization, posts[0].headers["x-user-id"]],
            ["Bearer e2e-service-key", "anna@example.com"],
            "upload headers",
          );
          const streams = servers.state.files.streams;
          expectEqual(streams.length, 1, "one status stream for the extracting file");
          const docId = Number(streams[0].doc_ids);

          await page.getByTestId("chat-input").fill("Was steht in der Notiz?");
          await page.getByTestId("send").click();
          await page.waitForFunction(() => document.querySelectorAll('[data-testid="attachment-chip"]').length === 0);
          const sent = await serverSaw(() => servers.requests({ server: "knowledge", path: "/chat/stream" }));
          expectEqual(sent.length, 1, "one message sent");
          expectEqual(
            JSON.parse(sent[0].body).attachment_doc_ids,
            [docId],
            "the ready attachment travels with the message",
          );
          // The sent message shows its attachment; a click previews the document.
          const sentChip = page.getByTestId("sent-attachment");
          expectEqual(await sentChip.getAttribute("title"), "notiz.txt — 1 KB", "the sent attachment's tooltip");
          await sentChip.click();
          await page.getByTestId("preview-overlay").getByText("Nordlicht Notiz").waitFor();
          expectEqual(await page.getByTestId("preview-title").innerText(), "notiz.txt", "the preview's title");
        }),
    ],
    [
      "a message queued during an answer keeps its own attachments; a file still uploading stays in the composer",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          const docOf = (name) => servers.state.files.attached.find((a) => a.name === name)?.docId;
          const bodies = () =>
            servers.requests({ server: "knowledge", path: "/chat/stream" }).map((r) => JSON.parse(r.body));
          const chipStates = () =>
            page
              .locator('[data-testid="attachment-chip"]')
              .evaluateAll((els) => els.map((e) => e.getAttribute("data-status")));
          servers.state.chat.next.push("held", "slow", "slow");
          servers.state.chat.hold = true;
          await drop(page, '[data-testid="chat-column"]', [
            { name: "kurz-eins.txt", content: "eins", type: "text/plain" },
          ]);
          await page.locator('[data-testid="attachment-chip"][data-status="ready"]').waitFor();
          await page.getByTestId("chat-input").fill("Erste");
          await page.getByTestId("send").click();
          await serverSaw(() => (servers.state.chat.open === 1 ? [1] : []));
          await page.getByTestId("chat-input").fill("Zweite");
          await page.getByTestId("send").click();
          await page.getByTestId("queue-item").waitFor();
          // Attached after the second message was queued: one ready, one still uploading.
          servers.state.files.holdUploads = true;
          await drop(page, '[data-testid="chat-column"]', [
            { name: "kurz-zwei.txt", content: "zwei", type: "text/plain" },
            { name: "langsam.txt", content: "drei", type: "text/plain" },
          ]);
          await page.waitForFunction(
            () => document.querySelectorAll('[data-testid="attachment-chip"][data-status="ready"]').length === 1,
          );
          servers.state.chat.hold = false;
          await page.locator('[data-testid="assistant-turn"][data-done="true"]').nth(1).waitFor({ timeout: 15_000 });
          expectEqual(
            bodies().map((b) => [b.message, b.attachment_doc_ids]),
            [
              ["Erste", [docOf("kurz-eins.txt")]],
              ["Zweite", []],
            ],
            "each message with the attachments it was sent with",
          );
          expectEqual(await chipStates(), ["ready", "uploading"], "the later files stay in the composer");
          servers.state.files.holdUploads = false;
          await page.waitForFunction(
            () => document.querySelectorAll('[data-testid="attachment-chip"][data-status="uploading"]').length === 0,
          );
          await page.getByTestId("chat-input").fill("Dritte");
          await page.getByTestId("send").click();
          await page.locator('[data-testid="assistant-turn"][data-done="true"]').nth(2).waitFor({ timeout: 15_000 });
          expectEqual(
            bodies()[2].attachment_doc_ids,
            [docOf("kurz-zwei.txt"), docOf("langsam.txt")],
            "the third message takes them",
          );
          expectEqual(await page.getByTestId("attachment-chip").count(), 0, "composer empty");
        }),
    ],
    [
      "a drop on the widget column indexes the file; the same content again is known already",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          const content = "Angebot Nordlicht v3";
          await drop(page, "[data-marlix-dropzone]", [{ name: "angebot.pdf", content }]);
          await waitForToast(page, "Datei hochgeladen | angebot.pdf wird jetzt indexiert.");
          await waitForToast(page, "„angebot.pdf“ ist jetzt durchsuchbar | Indexierung abgeschlossen");
          expectEqual(attachPosts().length, 1, "one index upload");
          await drop(page, "[data-marlix-dropzone]", [{ name: "angebot-kopie.pdf", content }]);
          await waitForToast(page, "Datei ist schon bekannt | angebot-kopie.pdf liegt bereits in deinem Wissen.");
          expectEqual(attachPosts().length, 1, "no second upload");
          const hash = createHash("sha256").update(content).digest("hex");
          const lookups = servers.requests({ server: "knowledge", path: "/files/exists" }).map((r) => r.query.hash);
          expectEqual(lookups, [hash, hash], "both drops were looked up by their SHA-256");
          if (!attachPosts()[0].body.includes('name="kind"\r\n\r\nablage'))
            throw new Error("the index upload names its kind");
          expectEqual(await page.getByTestId("attachment-chip").count(), 0, "nothing was attached to the composer");
        }),
    ],
    [
      "a large file from disk is looked up by its SHA-256 read in pieces; a file gone from disk fails without holding up the batch",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          const dir = mkdtempSync(join(tmpdir(), "marlix-e2e-files-"));
          try {
            // Larger than the hasher's read buffer and the browser's pipe, and not a multiple of either.
            const big = randomBytes(9 * 1024 * 1024 + 13);
            const paths = [join(dir, "aufnahme.bin"), join(dir, "weg.pdf")];
            writeFileSync(paths[0], big);
            writeFileSync(paths[1], "gleich weg");
            // Real files from disk, picked first and dropped once one of them is gone.
            await page.evaluate(() => {
              const input = Object.assign(document.createElement("input"), {
                type: "file",
                multiple: true,
                id: "e2e-pick",
                hidden: true,
              });
              document.body.append(input);
            });
            await page.setInputFiles("#e2e-pick", paths);
            rmSync(paths[1]);
            const dropPicked = (count) =>
              page.evaluate((count) => {
                const dt = new DataTransfer();
                for (const f of Array.from(document.getElementById("e2e-pick").files).slice(0, count)) dt.items.add(f);
                const el = document.querySelector("[data-marlix-dropzone]");
                el.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
                el.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
              }, count);
            await dropPicked(2);
            await waitForToast(page, "1 von 2 Dateien hochgeladen · 1 fehlgeschlagen");
            const hash = createHash("sha256").update(big).digest("hex");
            const lookups = servers.requests({ server: "knowledge", path: "/files/exists" }).map((r) => r.query.hash);
            expectEqual(lookups, [hash], "only the readable file was looked up, by its SHA-256");
            // The server keeps the SHA-256 of the bytes it received: the same file again is known.
            await dropPicked(1);
            await waitForToast(page, "Datei ist schon bekannt | aufnahme.bin liegt bereits in deinem Wissen.");
          } finally {
            rmSync(dir, { recursive: true, force: true });
          }
        }),
    ],
    [
      "the files panel indexes a batch, sums it up and lists the files with their badges",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          await page.getByTestId("dropzone-card").click();
          const panel = page.getByTestId("files-panel");
          await panel.getByText("Noch keine Dateien").waitFor();
          await drop(page, '[data-testid="files-dropzone"]', [
            { name: "bericht.pdf", content: "Bericht" },
            { name: "video.mp4", content: "mp4" },
            { name: "fail.pdf", content: "kaputt" },
          ]);
          await waitForToast(page, "2 von 3 Dateien hochgeladen · 1 fehlgeschlagen");
          const row = (name) => panel.getByTestId("files-row").filter({ hasText: name });
          await row("bericht.pdf").locator('[data-badge="searchable"]').waitFor();
          await row("video.mp4").locator('[data-badge="unsupported"]').waitFor();
          expectEqual(
            await row("bericht.pdf").innerText(),
            "bericht.pdf\n.marlix/Ablage/bericht.pdf\nDurchsuchbar",
            "row text",
          );
          expectEqual(await panel.getByTestId("files-searchable-count").innerText(), "1 durchsuchbar", "count");
          expectEqual(await panel.getByTestId("files-uploading-row").count(), 0, "no upload left");
          const seen = await toastsSeen(page);
          expectEqual(seen[0], "3 Dateien werden hochgeladen …", "loading toast first");
          await panel.getByRole("button", { name: "Zurück" }).click();
          await panel.waitFor({ state: "detached" });

          // The server fails the panel's refresh: the last list stays and the panel says so.
          servers.fault({ server: "knowledge", prefix: "/files/dropped", status: 503, times: -1 });
          await page.getByTestId("dropzone-card").click();
          await panel.getByText("Die Liste ließ sich nicht aktualisieren — zu sehen ist der letzte Stand.").waitFor();
          expectEqual(await panel.getByTestId("files-row").count(), 2, "the last list stays");
          expectEqual(
            await panel.getByTestId("files-searchable-count").innerText(),
            "1 durchsuchbar",
            "count of the last list",
          );
          expectEqual(await panel.getByText("Noch keine Dateien").count(), 0, 'no "no files"');
          servers.recover("/files/dropped");
          await panel.getByTestId("files-refresh-failed").waitFor({ state: "detached" });
        }),
    ],
    [
      "an image pasted in the search field does nothing; pasted in the composer it is attached",
      () =>
        withBrowser(async (page) => {
          await workspace(page);
          const paste = (selector) =>
            page.evaluate((selector) => {
              const dt = new DataTransfer();
              dt.items.add(new File([new Uint8Array([137, 80, 78, 71])], "bild.png", { type: "image/png" }));
              const el = document.querySelector(selector);
              el.focus();
              el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
            }, selector);
          await page.keyboard.press("Control+k");
          await page.getByTestId("search-input").waitFor();
          await paste('[data-testid="search-input"]');
          await page.keyboard.press("Escape");
          await page.getByTestId("search-overlay").waitFor({ state: "detached" });
          expectEqual(await page.getByTestId("attachment-chip").count(), 0, "nothing attached from the search field");
          await paste('[data-testid="chat-input"]');
          await page.getByTestId("attachment-chip").locator("img").waitFor();
          await page.getByRole("button", { name: "Anhang entfernen" }).click();
          await page.waitForFunction(() => document.querySelectorAll('[data-testid="attachment-chip"]').length === 0);
        }),
    ],
  ];
};
