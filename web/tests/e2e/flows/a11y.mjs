// An automated accessibility check (axe) of every page in the states users see first: no
// violation of serious or critical impact.
import { AxeBuilder } from "@axe-core/playwright";
import { SIGN_IN_CODE } from "../../fake-servers/servers.mjs";

/** Clicks into the day grid at 15:00, an hour the fake calendar leaves free. The grid begins at
 *  the current hour before 8 in the morning and scrolls, so the hour is brought into view first. */
async function clickFreeHour(page) {
  const grid = page.getByTestId("grid-day").first();
  await grid.waitFor();
  const start = Number(await page.getByTestId("time-grid").first().getAttribute("data-range-start"));
  await page
    .getByTestId("time-grid")
    .first()
    .getByText("15:00", { exact: true })
    .first()
    .evaluate((el) => el.scrollIntoView({ block: "center" }));
  const box = await grid.boundingBox();
  await page.mouse.click(box.x + 40, box.y + (15 - start) * 56 + 20);
}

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
    const animations = document
      .getAnimations()
      .filter((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity).length;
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

/** The serious and critical violations of the page as it stands, one line each ("" when none). */
async function seriousViolations(page, what) {
  const result = await new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]).analyze();
  const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  if (!bad.length) return "";
  const lines = bad.map(
    (v) =>
      `${v.id} (${v.impact}): ${v.nodes
        .slice(0, 4)
        .map((n) => `${n.target.join(" ")} [${n.any?.[0]?.message ?? n.all?.[0]?.message ?? ""}]`)
        .join(" | ")}`,
  );
  return `${what}: ${bad.length} serious or critical accessibility violations\n  ${lines.join("\n  ")}`;
}

async function noSeriousViolations(page, what) {
  const found = await seriousViolations(page, what);
  if (found) throw new Error(found);
}

/**
 * A walk through several states of one page: `at(name)` checks the state reached, once it has
 * settled; the walk fails at its end with every state's findings together.
 */
async function walk(page, steps) {
  const found = [];
  const at = async (name) => {
    await settled(page);
    const f = await seriousViolations(page, name);
    if (f) found.push(f);
  };
  try {
    await steps(at);
  } catch (e) {
    const stop = String(e?.message ?? e)
      .split("\n")
      .filter((l) => l.trim() && !/call log/i.test(l))
      .slice(0, 2)
      .join(" ");
    throw new Error([`the walk stopped: ${stop}`, ...found].join("\n"), { cause: e });
  }
  if (found.length) throw new Error(found.join("\n"));
}

export default ({ servers, urls, home, withBrowser, signedInAs, openShortSignIn }) => {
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
  // A known session with a connected mail account: the header's account panels and the mail card.
  const withMailbox = () => {
    servers.reset();
    servers.state.sessions["tok-e2e"] = "anna@example.com";
    servers.state.accounts["anna@example.com"] = [
      { id: "m365-1", kind: "m365", active: 1, status: "active", email: "anna@example.com", needs_scope_upgrade: null },
    ];
  };
  const signedIn = (locale) => async (page) => {
    await signedInAs(page, "anna@example.com", { locale });
    await page.evaluate(() => localStorage.setItem("marlix.tour.v3", "1"));
    await page.goto(home);
  };
  /** The German workspace with a mailbox, its widgets loaded. */
  const mailboxWorkspace = async (page) => {
    withMailbox();
    await signedIn("de")(page);
    await page.getByTestId("workspace").waitFor();
    await page.getByTestId("widget-column").waitFor();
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
    [
      "at 200 % text the composer stays in the window, narrow and wide, and Enter sends",
      () =>
        withBrowser(async (page) => {
          // A window with the side column of widgets and one without it (the rail is folded away),
          // each with the root font size doubled as a desktop's text scaling does.
          const windows = [
            { name: "narrow", width: 720, height: 600, column: false },
            { name: "wide", width: 1400, height: 900, column: true },
          ];
          const problems = [];
          for (const w of windows) {
            withMailbox();
            await page.setViewportSize({ width: w.width, height: w.height });
            await signedIn("de")(page);
            await page.getByTestId("workspace").waitFor();
            await page.getByTestId("chat-input").waitFor();
            if (w.column) await page.getByTestId("mail-card").waitFor();
            await page.evaluate(() => (document.documentElement.style.fontSize = "200%"));
            await settled(page);

            /** What of the element lies outside the window ("" when it lies fully inside). */
            const outside = async (testId) => {
              const box = await page.getByTestId(testId).first().boundingBox();
              if (!box) return `${testId} has no box`;
              const fits =
                box.x >= 0 && box.y >= 0 && box.x + box.width <= w.width + 0.5 && box.y + box.height <= w.height + 0.5;
              return fits
                ? ""
                : `${testId} at y ${Math.round(box.y)}..${Math.round(box.y + box.height)}, x ${Math.round(box.x)}..${Math.round(box.x + box.width)}`;
            };
            // The side column scrolls within the window rather than pushing the chat's column down.
            const parts = ["composer", "send", "turn-list", ...(w.column ? ["widget-column"] : [])];
            for (const part of parts) {
              const off = await outside(part);
              if (off) problems.push(`${w.name} ${w.width}x${w.height}: ${off}`);
            }
            if (await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight))
              problems.push(`${w.name}: the page itself scrolls, the composer goes with it`);

            const text = `Was steht an? (${w.name})`;
            await page.getByTestId("chat-input").fill(text);
            await page.getByTestId("chat-input").press("Enter");
            await page.locator('[data-testid="assistant-turn"][data-done="true"]').first().waitFor({ timeout: 20_000 });
            const sent = servers
              .requests({ server: "knowledge", path: "/chat/stream" })
              .some((r) => JSON.parse(r.body).message === text);
            if (!sent) problems.push(`${w.name}: Enter did not send the message`);
            const off = await outside("composer");
            if (off) problems.push(`${w.name} with an answer: ${off}`);
          }
          if (problems.length) throw new Error(problems.join("\n  "));
        }),
    ],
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
      (page) =>
        page.goto(
          `${urls.pages}/meeting-toast?p=${b64({ kind: "detected", provider: "teams", title: "Jour fixe", geraete: DEVICES })}`,
        ),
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
        await page.goto(
          `${urls.pages}/recap?p=${b64({ ...servers.state.rec.docs[4711], beitraege: [], userId: "anna@example.com" })}`,
        );
      },
      (page) => page.getByTestId("recap-title").waitFor(),
    ),
    visit(
      "the preparation",
      async (page) => {
        await signedIn("de")(page);
        const p = {
          event: { id: "e1", title: "Jour fixe", attendees: ["anna@example.com"] },
          startTs: t + 26 * 3600,
          endTs: t + 27 * 3600,
          provider: "teams",
          userId: "anna@example.com",
        };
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
    visit(
      "the prompt gallery",
      (page) => page.goto(`${urls.pages}/toaster`),
      (page) => page.getByTestId("toaster-tile").first().waitFor(),
    ),
    [
      "accessibility: the working-memory prototype, its entities, draft and sources",
      () =>
        withBrowser(async (page) => {
          await page.goto(`${urls.pages}/mvp2`);
          await walk(page, async (at) => {
            await page.getByTestId("today-view").waitFor();
            await at("the working-memory prototype");
            await page.locator('[data-testid^="entity-"]').first().click();
            await page.getByTestId("entity-view").waitFor();
            await at("an entity");
            await page.getByTestId("draft-toggle").click();
            await page.getByTestId("draft").waitFor();
            await at("an entity's draft");
            await page.locator('[data-testid^="cite-"]').first().click();
            await page.getByTestId("source-panel").waitFor();
            await at("a source");
          });
        }),
    ],
    [
      "accessibility: the concept prototype and its chat",
      () =>
        withBrowser(async (page) => {
          await page.goto(`${urls.pages}/mvp3`);
          await walk(page, async (at) => {
            await page.getByTestId("mvp3-start").waitFor();
            await at("the concept prototype's intro");
            await page.getByTestId("mvp3-start").click();
            await page.locator('[data-testid^="offer-"]').first().click();
            await at("the concept prototype's offers");
            await page.getByTestId("mvp3-offers-next").click();
            await page.getByTestId("provision-lines").waitFor();
            await page.getByTestId("mvp3-provision-next").click({ timeout: 20_000 });
            await page.getByTestId("mvp3-officer").waitFor();
            await at("the concept prototype's privacy step");
            await page.getByTestId("mvp3-privacy-next").click();
            await page.getByTestId("mvp3-question").waitFor();
            await at("the concept prototype's workspace");
            for (const view of await page
              .locator('[data-testid^="view-"]')
              .evaluateAll((els) => els.map((e) => e.dataset.testid))) {
              await page.getByTestId(view).click();
              await at(`the concept prototype's ${view}`);
            }
            await page.getByTestId("mvp3-question").fill("Was gibt es Neues?");
            await page.getByTestId("mvp3-question").press("Enter");
            await page.getByTestId("mvp3-chat").waitFor();
            await at("the concept prototype's chat");
          });
        }),
    ],
    [
      "accessibility: every phase of the onboarding",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          await page.goto(home);
          await walk(page, async (at) => {
            await page.locator('[data-phase="language"]').waitFor();
            await at("the language choice");
            await page.getByRole("button", { name: "English" }).click();
            await page.locator('[data-phase="intro"]').waitFor();
            await at("the intro (English)");
            await page.getByTestId("get-started").click();
            await page.getByTestId("invite-input").fill("MLX-USED0001");
            await page.getByTestId("invite-submit").click();
            await page.getByText("This invite code is invalid or has already been used.").waitFor();
            await at("the invite step with a refused code");
            await page.getByTestId("invite-input").fill("MLX-DEMO2026");
            await page.getByTestId("invite-submit").click();
            await page.locator('[data-phase="consent"]').waitFor();
            await at("the consent step");
            for (let i = 0; i < 6; i++) await page.getByTestId(`consent-row-${i}`).click();
            await at("the consent step, all ticked");
            await page.getByTestId("consent-cta").click();
            await page.locator('[data-phase="about"]').waitFor();
            await at("the about step");
            await page.getByTestId("about-continue").click({ timeout: 15_000 });
            await page.locator('[data-question="email"]').waitFor();
            await at("the e-mail question");
            await page.getByTestId("answer-input").fill("new.user@example.com");
            await page.getByTestId("answer-submit").click();
            await page.getByText("Confirm your email").waitFor();
            await at("the code step");
            await page.getByTestId("code-input").fill(SIGN_IN_CODE);
            await page.getByTestId("answer-submit").click();
            await page.locator('[data-question="name"]').waitFor();
            await at("a question without suggestions");
            for (const [id, text] of [
              ["name", "Nina Neu"],
              ["company", "Nordlicht GmbH"],
            ]) {
              await page.locator(`[data-question="${id}"]`).waitFor();
              await page.getByTestId("answer-input").fill(text);
              await page.getByTestId("answer-input").press("Enter");
            }
            await page.locator('[data-question="role"]').waitFor();
            await page.getByTestId("chip").first().click();
            await at("a question with suggestions, one chosen");
            await page.getByTestId("answer-submit").click();
            for (const id of ["collaborators", "tools", "expectations", "preference:tone"]) {
              await page.locator(`[data-question="${id}"]`).waitFor();
              await page.getByTestId("answer-input").fill("Etwas");
              await page.getByTestId("answer-submit").click();
            }
            await page.locator('[data-question="apps"]').waitFor();
            await at("the sources question");
            await page.getByTestId("tile-m365").click();
            await page.getByText("Done · 1 connected").waitFor();
            await at("the sources question, one connected");
            await page.getByTestId("apps-finish").click();
            await page.getByTestId("waiting").waitFor();
            await at("the wait for the first indexing");
            await page.locator('[data-ready="1"]').waitFor({ timeout: 20_000 });
            await at("the wait, ready");
          });
        }),
    ],
    [
      "accessibility: the short sign-in form and its code step",
      () =>
        withBrowser(async (page) => {
          await walk(page, async (at) => {
            await openShortSignIn(page, "tom@example.com");
            await page.getByText("Wir haben dir einen 6-stelligen Code an").waitFor();
            await at("the sign-in code step");
          });
        }),
    ],
    [
      "accessibility: the recap's transcript, speakers, meeting choice and sharing; the preparation's sheets",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          await signedIn("de")(page);
          await page.goto(
            `${urls.pages}/recap?p=${b64({ ...servers.state.rec.docs[4711], beitraege: [], userId: "anna@example.com" })}`,
          );
          await walk(page, async (at) => {
            await page.getByTestId("recap-title").waitFor();
            await page.getByTestId("transcript-toggle").click();
            await page.getByTestId("turn-speaker").first().waitFor();
            await page.getByTestId("speaker-row").nth(2).getByTestId("speaker-input").fill("Jana Berg");
            await at("the recap with its transcript and a speaker named");
            await page.getByTestId("meeting-chip").click();
            await page.getByTestId("no-meeting").waitFor();
            await at("the recap's meeting choice");
            await page.getByTestId("no-meeting").click();
            await page.getByTestId("to-share").click();
            await page.getByTestId("share-view").waitFor();
            await at("the recap's sharing");
            const p = {
              event: { id: "e1", title: "Jour fixe", attendees: ["anna@example.com"] },
              startTs: t + 26 * 3600,
              endTs: t + 27 * 3600,
              provider: "teams",
              userId: "anna@example.com",
            };
            await page.goto(`${urls.pages}/vorbereiten?p=${b64(p)}`);
            await page.getByTestId("prep-sheet").waitFor();
            for (let sheet = 1; sheet <= 4; sheet++) {
              await at(`the preparation's sheet ${sheet}`);
              if ((await page.getByTestId("prep-next").textContent()) === "Fertig") break;
              await page.getByTestId("prep-next").click();
              await page
                .getByTestId("prep-kicker")
                .getByText(`Blatt ${sheet + 1}/`)
                .waitFor();
            }
          });
        }),
    ],
    [
      "accessibility: the reminder prompt's snooze menu",
      () =>
        withBrowser(async (page) => {
          const items = [
            { id: "b", title: "Planung", startTs: t + 900, endTs: null, meetingUrl: null, provider: null },
          ];
          await page.goto(`${urls.pages}/meeting-toast?p=${b64({ kind: "reminder", items, geraete: DEVICES })}`);
          await walk(page, async (at) => {
            await page.getByRole("button", { name: "Snooze", description: "Später erinnern" }).click();
            await page.getByRole("menuitem").first().waitFor();
            await at("the snooze menu");
          });
        }),
    ],
    [
      "accessibility: the workspace's previews, tour, other calendar views, done list and reply headers",
      () =>
        withBrowser(async (page) => {
          await mailboxWorkspace(page);
          await walk(page, async (at) => {
            const escape = () => page.keyboard.press("Escape");
            const hit = (title) => page.getByTestId("search-hit").filter({ hasText: title }).first();
            await page.keyboard.press("Control+k");
            await page.getByTestId("search-input").fill("Nordlicht");
            await page.locator('[data-group="files"]').waitFor();
            const overlay = page.getByTestId("preview-overlay");
            for (const [title, testId] of [
              ["Angebot Q3 Projekt Nordlicht", "email-view"],
              ["Lea Sommer", "chat-view"],
              ["Budget Nordlicht.xlsx", "sheet-grid"],
              ["Protokoll Nordlicht.docx", "text-preview"],
              ["Kaputt.pdf", "pdf-fallback"],
            ]) {
              await hit(title).click();
              await overlay.getByTestId(testId).waitFor();
              await at(`the preview of ${title}`);
              await overlay.getByTestId("preview-close").click();
              await overlay.waitFor({ state: "detached" });
            }
            await page.getByTestId("search-input").fill("Stand bei Nordlicht");
            await page.locator('[data-group="chat"]').waitFor();
            await hit("Was ist der Stand bei Nordlicht?").click();
            await page.getByTestId("search-preview-chat").waitFor();
            await at("the preview of a chat hit");
            await escape();
            await escape();
            await page.getByTestId("search-overlay").waitFor({ state: "detached" });

            await page.getByTestId("account-button").click();
            await page.getByTestId("menu-tour").click();
            await page.getByTestId("tour-caption").waitFor();
            await at("the product tour");
            await page.getByTestId("product-tour").waitFor({ state: "detached", timeout: 20_000 });

            await page.getByTestId("today-card").getByText("Kalender", { exact: true }).click();
            await page.getByTestId("calendar-panel").waitFor();
            for (const v of ["month", "week", "d3"]) {
              const button = page.getByTestId(`cal-view-${v}`);
              if (!(await button.count())) continue;
              await button.click();
              await page.locator(`[data-testid="calendar-panel"][data-view="${v}"]`).waitFor();
              await at(`the calendar's ${v} view`);
            }
            await page.getByTestId("calendar-close").click();

            await page.getByTestId("todos-card").locator("button").first().click();
            await page.getByTestId("todos-panel").waitFor();
            await page.getByTestId("todos-open").getByTestId("todo-tick").first().click();
            await page.getByTestId("todos-done-toggle").click({ timeout: 20_000 });
            await page.getByTestId("todos-done").waitFor();
            await at("the to-dos panel with its done list");
            await page.getByTestId("todos-panel").getByRole("button", { name: "Zurück" }).click();

            await page.getByTestId("mail-card").click();
            await page.getByTestId("mail-row").first().click();
            await page.getByTestId("reply-headers").click();
            await page.getByTestId("reply-subject").waitFor();
            await at("the reply box with its header fields");
            await page.getByTestId("mail-archive").click();
            await page.getByTestId("toast").first().waitFor();
            await at("the mail panel with the archive toast");
          });
        }),
    ],
    [
      "a modal dialog keeps Tab and Shift+Tab inside and gives the focus back when it closes",
      () =>
        withBrowser(async (page) => {
          await mailboxWorkspace(page);
          const inDialog = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
          const focusedTestId = () =>
            page.evaluate(() => document.activeElement?.getAttribute("data-testid") ?? document.activeElement?.tagName);
          // More presses than the dialog has stops, both ways round: every one lands inside.
          const cycles = async (what) => {
            for (const key of ["Tab", "Shift+Tab"]) {
              for (let i = 0; i < 14; i++) {
                await page.keyboard.press(key);
                if (!(await inDialog()))
                  throw new Error(`${what}: ${key} number ${i + 1} left the dialog for ${await focusedTestId()}`);
              }
            }
          };
          const dialogs = [
            [
              "the search dialog",
              async () => {
                await page.getByTestId("chat-input").focus();
                await page.keyboard.press("Control+k");
                await page.getByTestId("search-input").fill("Angebot");
                await page.getByTestId("search-hit").first().waitFor();
              },
              "chat-input",
            ],
            [
              "the signature dialog",
              async () => {
                await page.getByTestId("mail-card").click();
                await page.getByTestId("mail-signature-button").click();
                await page.getByTestId("signature-save").waitFor();
              },
              "mail-signature-button",
            ],
            [
              "the new-event dialog",
              async () => {
                await page.getByTestId("mail-close").click();
                await page.getByTestId("today-card").getByText("Kalender", { exact: true }).click();
                await clickFreeHour(page);
                await page.getByTestId("new-event-popover").waitFor();
              },
              null,
            ],
          ];
          for (const [what, open, opener] of dialogs) {
            await open();
            await page.waitForFunction(() => !!document.activeElement?.closest('[role="dialog"]'));
            const name = await page
              .locator('[role="dialog"]')
              .evaluate(
                (d) =>
                  d.getAttribute("aria-label") ||
                  document.getElementById(d.getAttribute("aria-labelledby") ?? "")?.textContent ||
                  "",
              );
            if (!name.trim()) throw new Error(`${what} has no name`);
            await cycles(what);
            await page.keyboard.press("Escape");
            await page.locator('[role="dialog"]').waitFor({ state: "detached" });
            // A range drawn with the mouse had no focus to give back.
            const back = await focusedTestId();
            if (opener && back !== opener) throw new Error(`${what}: the focus went to ${back}, not back to ${opener}`);
          }
        }),
    ],
    [
      "accessibility: the workspace's menus, panels and dialogs, opened",
      () =>
        withBrowser(async (page) => {
          await mailboxWorkspace(page);
          await walk(page, async (at) => {
            const escape = () => page.keyboard.press("Escape");
            await page.getByTestId("account-button").click();
            await page.getByTestId("account-menu").waitFor();
            await at("the account menu");
            await page.getByTestId("menu-members").click();
            await page.getByTestId("member-row").first().waitFor();
            await at("the members dialog");
            await escape();
            await page.getByTestId("members-dialog").waitFor({ state: "detached" });
            await page.getByTestId("account-button").click();
            await page.getByTestId("menu-security").click();
            await page.getByTestId("security-inactive").waitFor();
            await at("the security panel");
            await page.getByTestId("totp-activate").click();
            await page.getByTestId("security-enrol").waitFor();
            await at("the security panel, enrolling");
            await page.getByTestId("totp-cancel").click();
            await escape();
            await page.getByTestId("header-invite").click();
            await page.getByTestId("invites-panel").waitFor();
            await page.getByTestId("invites-heading").waitFor();
            await at("the invites panel");
            await escape();
            await page.getByTestId("header-apps").click();
            await page.getByTestId("apps-panel").waitFor();
            await at("the connected-apps panel");
            await escape();
            await page.getByTestId("apps-panel").waitFor({ state: "detached" });

            await page.keyboard.press("Control+k");
            await page.getByTestId("search-input").fill("Angebot");
            await page.getByTestId("search-hit").first().waitFor();
            await at("the search dialog with hits");
            await escape();
            await page.getByTestId("search-overlay").waitFor({ state: "detached" });

            await page.getByTestId("mail-card").click();
            await page.getByTestId("mail-panel").waitFor();
            await page.getByTestId("mail-row").first().click();
            await page.getByTestId("reply-box").waitFor();
            await at("the mail panel with a conversation and its reply box");
            await page.getByTestId("mail-new").click();
            await page.getByTestId("mail-composer").waitFor();
            await at("the mail composer");
            await page.getByTestId("mail-signature-button").click();
            await page.getByTestId("signature-editor").waitFor();
            await page.getByTestId("signature-save").waitFor();
            await at("the signature dialog");
            await escape();
            await page.getByTestId("signature-editor").waitFor({ state: "detached" });
            await page.getByTestId("mail-close").click();

            await page.getByTestId("today-card").getByText("Kalender", { exact: true }).click();
            await page.getByTestId("calendar-panel").waitFor();
            await page.getByTestId("cal-event").first().waitFor();
            await at("the calendar panel");
            await clickFreeHour(page);
            await page.getByTestId("new-event-popover").waitFor();
            await at("the new-event popover");
            await escape();
            await page.getByTestId("new-event-popover").waitFor({ state: "detached" });
            await page.getByTestId("cal-event").first().click();
            await page.getByTestId("event-detail").waitFor();
            await at("an event's detail");
            await page.getByTestId("calendar-close").click();

            await page.getByTestId("todos-card").locator("button").first().click();
            await page.getByTestId("todos-panel").waitFor();
            await page.getByTestId("todo-row").first().waitFor();
            await page.getByTestId("todo-expand").first().click();
            await page.getByTestId("todo-expanded").waitFor();
            await at("the to-dos panel with an expanded row");
            await page.getByTestId("todos-panel").getByRole("button", { name: "Zurück" }).click();

            await page.getByTestId("dropzone-card").click();
            await page.getByTestId("files-panel").waitFor();
            await at("the files panel");
            await escape();

            await page.getByTestId("chat-input").fill("Was steht diese Woche an?");
            await page.getByTestId("chat-input").press("Enter");
            await page.locator('[data-testid="assistant-turn"][data-done="true"]').first().waitFor({ timeout: 20_000 });
            await at("the chat with an answer");
          });
        }),
    ],
  ];
};
