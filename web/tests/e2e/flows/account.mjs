// The account area: connected apps, invites, two-factor, the product tour, the prototype pages.
import { expectEqual } from "../harness.mjs";
import { TOTP_CODE } from "../../fake-servers/servers.mjs";
import { calendarEvent } from "../../fake-servers/routes/inbox.mjs";

/** Script run before the prototype pages' own: counts every storage, request and native access. */
const ACCESS_PROBE = `(() => {
  const hits = [];
  Object.defineProperty(window, "__accessProbe", { value: hits });
  const note = (what) => hits.push(what);
  for (const name of ["getItem", "setItem", "removeItem", "clear", "key"]) {
    const orig = Storage.prototype[name];
    Storage.prototype[name] = function (...a) { note("storage." + name); return orig.apply(this, a); };
  }
  for (const name of ["localStorage", "sessionStorage"]) {
    const d = Object.getOwnPropertyDescriptor(window, name) ?? Object.getOwnPropertyDescriptor(Window.prototype, name);
    if (d && d.get) Object.defineProperty(window, name, { configurable: true, get() { note(name); return d.get.call(window); } });
  }
  const cookie = Object.getOwnPropertyDescriptor(Document.prototype, "cookie");
  Object.defineProperty(document, "cookie", { configurable: true, get() { note("cookie"); return cookie.get.call(document); }, set(v) { note("cookie="); cookie.set.call(document, v); } });
  const idbOpen = IDBFactory.prototype.open;
  IDBFactory.prototype.open = function (...a) { note("indexedDB"); return idbOpen.apply(this, a); };
  const f = window.fetch;
  window.fetch = function (...a) { note("fetch " + String(a[0])); return f.apply(this, a); };
  const xo = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (...a) { note("xhr " + a[1]); return xo.apply(this, a); };
  const Es = window.EventSource;
  window.EventSource = function (...a) { note("eventsource"); return new Es(...a); };
  const Ws = window.WebSocket;
  window.WebSocket = function (...a) { note("websocket"); return new Ws(...a); };
  navigator.sendBeacon = () => { note("beacon"); return false; };
})();`;

export default ({ servers, urls, home, withBrowser, ls, calls, signedInAs }) => {
  /** Signs in with a control-plane session the fake server knows. */
  async function workspaceAs(page, email, { tourSeen = true, keepState = false } = {}) {
    if (!keepState) servers.reset();
    servers.state.sessions["tok-e2e"] = email;
    await signedInAs(page, email);
    if (tourSeen) await page.evaluate(() => localStorage.setItem("marlix.tour.v3", "1"));
    await page.goto(home);
    await page.getByTestId("workspace").waitFor();
  }

  const waitUntil = async (page, pred, what) => {
    for (let i = 0; i < 150 && !pred(); i++) await page.waitForTimeout(100);
    if (!pred()) throw new Error("timed out waiting for " + what);
  };

  return [
    [
      "apps panel: a connection started in the desktop app completes through the poll",
      () =>
        withBrowser(async (page) => {
          await workspaceAs(page, "anna@example.com");
          servers.state.oauthMode = "poll";
          servers.state.oauthPendingPolls = 2;
          await page.getByTestId("header-apps").click();
          await page.getByTestId("apps-panel").waitFor();
          expectEqual(await page.getByTestId("connector-m365-count").textContent(), "—", "no account yet");
          await page.getByTestId("connector-m365").locator("button").first().click();
          await page.getByTestId("connect-m365").click();
          await page.getByTestId("connect-m365").getByText("Verbinde…").waitFor();
          await page.getByTestId("account-m365-1").waitFor({ timeout: 15_000 });
          expectEqual(
            await page.getByTestId("connector-m365-count").textContent(),
            "1 verbunden",
            "count after the poll",
          );
          expectEqual(
            await page.getByTestId("connect-m365").textContent(),
            "Weiteren Account hinzufügen",
            "add button after connecting",
          );

          const start = servers.requests({ server: "knowledge", path: "/connect/m365/start" });
          expectEqual(
            start.map((r) => [r.method, r.body, r.headers["x-user-id"]]),
            [["POST", "", "anna@example.com"]],
            "start request",
          );
          const token = Object.keys(servers.state.oauthFlows)[0];
          const polls = servers.requests({ server: "knowledge", path: "/connect/oauth/poll/" + token });
          expectEqual(polls.length, 3, "two pending polls, then completed");
          const opened = (await calls(page)).filter((c) => c.cmd === "plugin:shell|open").map((c) => c.args.path);
          expectEqual(
            opened,
            [`${urls.knowledge}/oauth/consent?state=${token}`],
            "consent page opened outside the app",
          );

          // Removing it asks the server and empties the row again.
          await page.getByTestId("remove-m365-1").click();
          await page.getByTestId("account-m365-1").waitFor({ state: "detached" });
          expectEqual(
            servers.requests({ server: "knowledge", method: "DELETE" }).map((r) => r.path),
            ["/accounts/m365-1"],
            "delete request",
          );
          await page.keyboard.press("Escape");
          await page.getByTestId("apps-panel").waitFor({ state: "detached" });
        }),
    ],
    [
      "apps panel in a browser: the consent page opens in a window without access back to ours",
      () =>
        withBrowser(
          async (page) => {
            await workspaceAs(page, "anna@example.com");
            servers.state.oauthMode = "poll";
            servers.state.oauthPendingPolls = 1000;
            await page.getByTestId("header-apps").click();
            await page.getByTestId("connector-notion").locator("button").first().click();
            const [popup] = await Promise.all([
              page.context().waitForEvent("page"),
              page.getByTestId("connect-notion").click(),
            ]);
            await popup.waitForURL(/\/oauth\/consent\?state=/);
            expectEqual(await popup.evaluate(() => window.opener), null, "opener of the consent window");
            await popup.getByText("Verbunden.").waitFor();
            // The consent completed the flow; the next poll says so.
            await page.getByTestId("account-notion-1").waitFor({ timeout: 15_000 });
            await popup.close();
          },
          { bridge: false },
        ),
    ],
    [
      "in a browser a meeting about to start is offered in the page below the header; the header stays usable beside it",
      () =>
        withBrowser(
          async (page) => {
            servers.reset();
            const soon = new Date(Date.now() + 5 * 60_000);
            servers.state.calendar.events = [
              calendarEvent({
                id: "w1",
                title: "Weekly Sync",
                start: soon,
                minutes: 30,
                meeting_url: "https://teams.microsoft.com/l/meetup-join/w1",
              }),
            ];
            await workspaceAs(page, "anna@example.com", { keepState: true });
            const prompt = page.getByTestId("toast");
            await prompt.getByText("Hey — „Weekly Sync“ aufnehmen?").waitFor();
            // Clicked where a user clicks, not forced: nothing may stand over the bar's controls.
            await page.getByTestId("header-apps").click({ timeout: 5000 });
            await page.getByTestId("apps-panel").waitFor();
            await page.keyboard.press("Escape");
            await page.getByTestId("apps-panel").waitFor({ state: "detached" });
            const bar = await page.getByTestId("header-bar").boundingBox();
            const card = await prompt.boundingBox();
            expectEqual(card.y >= bar.y + bar.height, true, "the prompt begins below the header bar");
            await prompt.getByRole("button", { name: "Nicht jetzt" }).click();
            await prompt.waitFor({ state: "detached" });
          },
          { bridge: false },
        ),
    ],
    [
      "status banner: expired sign-ins come first and open the service's sign-in; then the upgrade banner",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.accounts["anna@example.com"] = [
            {
              id: "m365-1",
              kind: "m365",
              label: "Anna",
              identifier: "anna@example.com",
              status: "token_expired",
              syncing: false,
              needs_scope_upgrade: false,
            },
            {
              id: "slack-1",
              kind: "slack",
              label: "Team",
              identifier: "anna",
              status: "token_expired",
              syncing: false,
              needs_scope_upgrade: false,
            },
            {
              id: "gdrive-1",
              kind: "gdrive",
              label: "Anna",
              identifier: "anna@example.com",
              status: "active",
              syncing: false,
              needs_scope_upgrade: true,
            },
          ];
          await workspaceAs(page, "anna@example.com", { keepState: true });
          const banner = page.getByTestId("status-banner");
          await banner.getByText("Für 2 Apps musst du dich nochmal einloggen").waitFor();
          await banner.getByText("1) In Microsoft 365 einloggen").click();
          await page.waitForFunction(() => window.__marlixTest.calls.some((c) => c.cmd === "plugin:shell|open"));
          const opened = (await calls(page)).filter((c) => c.cmd === "plugin:shell|open").map((c) => c.args.path);
          expectEqual(opened.length, 1, "one sign-in page opened");
          expectEqual(
            opened[0].startsWith(urls.knowledge + "/oauth/consent?state=st-"),
            true,
            "the service's consent page",
          );
          expectEqual(
            servers.requests({ server: "knowledge", path: "/connect/m365/start" }).length,
            1,
            "the connection of that kind was started",
          );

          // Signed in again at both services (the server says so at its next poll): the upgrade is next.
          for (const a of servers.state.accounts["anna@example.com"])
            if (a.status === "token_expired") a.status = "active";
          await page.evaluate(() => window.dispatchEvent(new Event("marlix:accounts-changed")));
          await banner.getByText("Google neu verbinden, um Gmail & Kalender zu aktivieren").waitFor();
          await page.getByTestId("status-banner-close").click();
          await banner.waitFor({ state: "detached" });
        }),
    ],
    [
      "a brief server failure keeps what was known: the re-login banner, the mail card, the apps list with a word that goes after the next good read",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          servers.state.accounts["anna@example.com"] = [
            {
              id: "m365-1",
              kind: "m365",
              label: "Anna",
              identifier: "anna@example.com",
              status: "active",
              syncing: false,
              needs_scope_upgrade: false,
            },
            {
              id: "slack-1",
              kind: "slack",
              label: "Team",
              identifier: "anna",
              status: "token_expired",
              syncing: false,
              needs_scope_upgrade: false,
            },
          ];
          // The first look at the accounts fails: the mail card shows all the same.
          servers.fault({ server: "knowledge", method: "GET", prefix: "/accounts", status: 503, times: -1 });
          await workspaceAs(page, "anna@example.com", { keepState: true });
          await page.getByTestId("mail-card").waitFor({ timeout: 30_000 });
          servers.recover("/accounts");
          await page.evaluate(() => window.dispatchEvent(new Event("marlix:accounts-changed")));
          const banner = page.getByTestId("status-banner");
          await banner.getByText("Slack").first().waitFor({ timeout: 30_000 });
          const shown = await banner.innerText();

          // Now every read fails: the banner's next poll asks the health check and keeps the banner.
          servers.fault({ server: "knowledge", method: "GET", prefix: "/accounts", status: 503, times: -1 });
          const reads = () => servers.requests({ server: "knowledge", path: "/accounts" }).length;
          const health = () => servers.requests({ server: "knowledge", path: "/healthz" }).length;
          const [before, checks] = [reads(), health()];
          // The banner polls every 15 s; each failed read is retried before it counts.
          for (let i = 0; i < 450 && !(reads() >= before + 5 && health() > checks); i++) await page.waitForTimeout(100);
          expectEqual(
            reads() >= before + 5 && health() > checks,
            true,
            "the banner's failed poll and its health check",
          );
          await page.waitForTimeout(300);
          expectEqual(await banner.innerText(), shown, "the re-login banner stays");
          expectEqual(await page.getByTestId("mail-card").count(), 1, "the mail card stays");

          await page.getByTestId("header-apps").click();
          await page
            .getByTestId("apps-panel")
            .getByText("Die verbundenen Konten ließen sich gerade nicht laden. Es wird weiter versucht.")
            .waitFor({ timeout: 30_000 });
          servers.recover("/accounts");
          await page.getByTestId("apps-load-failed").waitFor({ state: "detached", timeout: 30_000 });
          expectEqual(
            await page.getByTestId("connector-m365-count").textContent(),
            "1 verbunden",
            "the list after the good read",
          );
        }),
    ],
    [
      'two-factor: a status that cannot be read is no "not active"; asked again, it shows',
      () =>
        withBrowser(async (page) => {
          await workspaceAs(page, "anna@example.com");
          servers.fault({ server: "control", method: "GET", prefix: "/auth/totp/status", status: 503, times: 1 });
          await page.getByTestId("account-button").click();
          await page.getByTestId("menu-security").click();
          await page
            .getByTestId("security-load-failed")
            .getByText("Der Stand der Zwei-Faktor-Anmeldung ließ sich gerade nicht laden.")
            .waitFor();
          expectEqual(await page.getByTestId("security-inactive").count(), 0, 'no "not active"');
          await page.getByTestId("security-retry").click();
          await page.getByTestId("security-inactive").waitFor();
        }),
    ],
    [
      "invites: a mode change is saved, a refused one returns to the server's choice",
      () =>
        withBrowser(async (page) => {
          await workspaceAs(page, "anna@example.com");
          await page.getByTestId("header-invite").click();
          await page.getByTestId("invites-panel").waitFor();
          await page.getByTestId("invites-heading").getByText("Du hast 1 Einladung").waitFor();
          await page.getByText("Eingelöst von lena@example.com").waitFor();
          const workspace = page.getByTestId("invite-mode-MLX-DEMO2026-workspace");
          const own = page.getByTestId("invite-mode-MLX-DEMO2026-own");
          await workspace.check();
          await waitUntil(
            page,
            () => servers.requests({ server: "control", method: "PATCH" }).length === 1,
            "the saved mode",
          );
          expectEqual(servers.state.users["anna@example.com"].codes[0].mode, "workspace", "mode on the server");
          const patch = servers.requests({ server: "control", method: "PATCH" })[0];
          expectEqual(
            [patch.path, JSON.parse(patch.body), patch.headers.authorization],
            ["/me/invites/MLX-DEMO2026", { mode: "workspace" }, "Bearer tok-e2e"],
            "patch request",
          );

          servers.fault({
            server: "control",
            method: "PATCH",
            prefix: "/me/invites/",
            status: 409,
            body: { detail: "Code wird gerade eingelöst" },
          });
          // A click, not check(): the refused choice flips back at once, which check() would report.
          await own.click();
          await page.getByText("Code wird gerade eingelöst").waitFor();
          await page.waitForFunction(
            () => document.querySelector('[data-testid="invite-mode-MLX-DEMO2026-workspace"]')?.checked === true,
          );
          expectEqual(await own.isChecked(), false, "the refused choice is not kept");
          expectEqual(
            servers.state.users["anna@example.com"].codes[0].mode,
            "workspace",
            "mode on the server unchanged",
          );
          const reads = servers.requests({ server: "control", method: "GET", path: "/me/invites" }).length;
          expectEqual(reads >= 2, true, "the codes were read again after the refusal");
        }),
    ],
    [
      "invites: while the control plane answers 503 the badge keeps its count",
      () =>
        withBrowser(async (page) => {
          await workspaceAs(page, "anna@example.com");
          const badge = page.getByTestId("invite-badge");
          await badge.getByText("1", { exact: true }).waitFor();
          servers.fault({ server: "control", method: "GET", prefix: "/me/invites", status: 503, times: -1 });
          const reads = () => servers.requests({ server: "control", method: "GET", path: "/me/invites" }).length;
          const before = reads();
          // Opening and closing the panel reads the count again each time (here: two failures).
          await page.getByTestId("header-invite").click();
          await page.getByTestId("invites-panel").waitFor();
          // A server that fails is no reason to sign in again.
          await page.getByTestId("invites-load-failed").waitFor();
          expectEqual(await page.getByTestId("invites-relogin").count(), 0, "no sign-in offered");
          await page.keyboard.press("Escape");
          await page.getByTestId("invites-panel").waitFor({ state: "detached" });
          await waitUntil(page, () => reads() >= before + 3, "the failed reads");
          await page.waitForTimeout(300);
          expectEqual(await badge.textContent(), "1", "badge while the server fails");
          servers.recover("/me/invites");
          servers.state.users["anna@example.com"].codes.push({
            code: "MLX-NEU00001",
            status: "unused",
            mode: "own",
            consumed_by: null,
          });
          await page.getByTestId("header-invite").click();
          await badge.getByText("2", { exact: true }).waitFor();
        }),
    ],
    [
      "two-factor: enrolment with the QR code, enabled, then disabled",
      () =>
        withBrowser(async (page) => {
          await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: urls.pages });
          await workspaceAs(page, "anna@example.com");
          await page.getByTestId("account-button").click();
          await page.getByTestId("menu-security").click();
          await page.getByTestId("security-inactive").waitFor();
          await page.getByTestId("totp-activate").click();
          await page.getByTestId("security-enrol").waitFor();
          // The QR code is drawn: dark modules on the canvas.
          await page.waitForFunction(() => {
            const c = document.querySelector('[data-testid="totp-qr"]');
            const d = c?.getContext("2d")?.getImageData(0, 0, c.width, c.height).data;
            if (!d) return false;
            let dark = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i] < 64) dark++;
            return dark > 1000;
          });
          expectEqual(await page.getByTestId("totp-secret").textContent(), "JBSWY3DPEHPK3PXP", "manual key");
          await page.getByTestId("totp-recovery-copy").click();
          await page.getByText("Kopiert — sicher aufbewahren").waitFor();
          expectEqual(
            await page.evaluate(() => navigator.clipboard.readText()),
            "ABCD-EFGH\nJKLM-NPQR",
            "recovery codes on the clipboard",
          );

          const confirm = page.getByTestId("totp-confirm");
          await page.getByTestId("totp-confirm-code").fill("12345");
          expectEqual(await confirm.isDisabled(), true, "five digits cannot be confirmed");
          await page.getByTestId("totp-confirm-code").fill("111111");
          await confirm.click();
          await page.getByTestId("security-error").getByText("invalid_code").waitFor();
          await page.getByTestId("totp-confirm-code").fill(TOTP_CODE);
          await confirm.click();
          await page
            .getByTestId("security-active")
            .getByText("Zwei-Faktor ist aktiv · 2 Recovery-Codes übrig")
            .waitFor();
          await page.getByText("Zwei-Faktor aktiviert").waitFor();
          expectEqual(servers.state.users["anna@example.com"].totp, true, "enabled on the server");

          await page.getByTestId("totp-disable-code").fill(" 654 321 ");
          expectEqual(await page.getByTestId("totp-disable-code").inputValue(), TOTP_CODE, "white space removed");
          await page.getByTestId("totp-disable").click();
          await page.getByTestId("security-inactive").waitFor();
          await page.getByText("Zwei-Faktor deaktiviert").waitFor();
          expectEqual(servers.state.users["anna@example.com"].totp, false, "disabled on the server");
          const bodies = servers
            .requests({ server: "control", method: "POST" })
            .filter((r) => r.path.startsWith("/auth/totp/"));
          expectEqual(
            bodies.map((r) => [r.path, r.body ? JSON.parse(r.body) : null]),
            [
              ["/auth/totp/enroll", null],
              ["/auth/totp/enable", { code: "111111" }],
              ["/auth/totp/enable", { code: TOTP_CODE }],
              ["/auth/totp/disable", { code: TOTP_CODE }],
            ],
            "two-factor requests",
          );
        }),
    ],
    [
      "account menu: the members dialog lists the workspace with activity and closes with Escape; sign-out",
      () =>
        withBrowser(async (page) => {
          await workspaceAs(page, "anna@example.com");
          servers.state.users["tom@example.com"].lastSeenAt = Math.floor(Date.now() / 1000) - 8 * 86400;
          await page.getByTestId("account-button").click();
          await page.getByTestId("menu-members").click();
          await page.getByText("2 Mitglieder").waitFor();
          const rows = await page.getByTestId("member-row").allTextContents();
          expectEqual(rows, ["AannaDuanna@example.com", "Ttomtom@example.comvor 1 Woche aktiv"], "member rows");
          await page.keyboard.press("Escape");
          await page.getByTestId("members-dialog").waitFor({ state: "detached" });
          // The menu's last entry signs out: the stored sign-in is gone and the onboarding shows.
          await page.getByTestId("account-button").click();
          await page.getByTestId("account-email").getByText("anna@example.com").waitFor();
          await page.getByTestId("lang-en").click();
          await page.getByTestId("account-menu").getByText("Signed in as").waitFor();
          expectEqual(
            [await ls(page, "marlix.locale"), await page.evaluate(() => document.documentElement.lang)],
            ["en", "en"],
            "language switched",
          );
          expectEqual(await page.getByTestId("lang-en").getAttribute("aria-pressed"), "true", "EN pressed");
          await page.getByTestId("sign-out").getByText("Sign out").click();
          await page.locator('[data-testid="onboarding"]').waitFor();
          expectEqual(await ls(page, "orvix-session-token"), null, "session token after sign-out");
        }),
    ],
    [
      "product tour: shown once on the first start, not again, and replayed from the account menu",
      () =>
        withBrowser(async (page) => {
          await workspaceAs(page, "anna@example.com", { tourSeen: false });
          await page.getByTestId("tour-caption").getByText("Leute einladen").waitFor();
          await page.getByTestId("tour-caption").getByText("Zurück zum Chat").waitFor();
          await page.keyboard.press("Shift");
          await page.getByTestId("product-tour").waitFor({ state: "detached" });
          expectEqual(await ls(page, "marlix.tour.v3"), "1", "seen after a key press");

          await page.reload();
          await page.getByTestId("workspace").waitFor();
          // The first start shows the tour 1.4 s after the workspace; a second start does not.
          await page.waitForTimeout(2500);
          expectEqual(await page.getByTestId("product-tour").count(), 0, "no tour on the second start");

          await page.getByTestId("account-button").click();
          await page.getByTestId("menu-tour").click();
          for (const text of [
            "Leute einladen",
            "Zurück zum Chat",
            "Apps verbinden",
            "Meeting aufnehmen",
            "Konto und Einstellungen",
            "Dateien hierher ziehen — Marlix liest sie und merkt sie sich",
          ]) {
            await page.getByTestId("tour-caption").getByText(text).waitFor({ timeout: 10_000 });
          }
          await page.getByTestId("product-tour").waitFor({ state: "detached", timeout: 10_000 });
          expectEqual(await ls(page, "marlix.tour.v3"), "1", "still seen after the replay");
        }),
    ],
    [
      "prototype pages: fully shown and usable with no request, no native call and no storage access",
      () =>
        withBrowser(async (page) => {
          servers.reset();
          await page.addInitScript({ content: ACCESS_PROBE });
          const requests = [];
          page.on("request", (r) => requests.push([r.method(), r.url()]));

          await page.goto(urls.pages + "/mvp2");
          await page.getByText("Orvix · MVP-2").waitFor();
          await page.getByTestId("entity-kessler").click();
          await page.getByText("Braucht dich").first().waitFor();
          await page.getByTestId("cite-s8").first().click();
          await page.getByTestId("source-panel").getByText("Rechnung 2026-118 überfällig").waitFor();
          await page.keyboard.press("Escape");
          await page.getByTestId("source-panel").waitFor({ state: "detached" });
          await page.getByTestId("draft-toggle").click();
          await page.getByTestId("draft").getByText("Entwurf · an Tobias Kessler").waitFor();
          expectEqual(await page.evaluate(() => window.__accessProbe), [], "mvp2 accesses");
          expectEqual((await calls(page)).length, 0, "native calls on mvp2");

          await page.goto(urls.pages + "/mvp3");
          await page.getByTestId("mvp3-start").click();
          await page.getByTestId("offer-server").click();
          await page.getByTestId("mvp3-offers-next").click();
          await page.getByText("Dein Orvix ist bereit").waitFor();
          await page.locator('[data-testid="mvp3-provision-next"]:not([disabled])').click();
          await page.getByText("Bereit für die Datenschutz-Freigabe.").waitFor();
          await page.getByTestId("mvp3-officer").fill("datenschutz@firma.de");
          await page.getByTestId("mvp3-privacy-next").click();
          await page.getByText("Alles lokal · EU").waitFor();
          await page.getByText("Anstehend · nächste 2 Wochen").waitFor();
          await page.getByTestId("view-aufnahmen").click();
          await page.getByTestId("mvp3-recordings").waitFor();
          await page.getByTestId("mvp3-quick").first().click();
          await page.getByTestId("proto-toast").getByText("Neue Mails prüfen – erledigt (Simulation)").waitFor();
          await page.getByTestId("mvp3-question").fill("Was steht diese Woche an?");
          await page.getByTestId("mvp3-question").press("Enter");
          await page.getByTestId("mvp3-chat").getByText("Was steht diese Woche an?").waitFor();
          expectEqual(await page.evaluate(() => window.__accessProbe), [], "mvp3 accesses");
          expectEqual((await calls(page)).length, 0, "native calls on mvp3");

          // Other tabs of the run may still talk to the servers; none of it may come from these pages.
          const fromPrototypes = servers.state.requests.filter((r) =>
            /\/mvp[23]/.test(String(r.headers.referer ?? r.headers.origin ?? "")),
          );
          expectEqual(
            fromPrototypes.map((r) => r.path),
            [],
            "requests to the servers",
          );
          const foreign = requests.filter(([m, u]) => m !== "GET" || !u.startsWith(urls.pages + "/"));
          expectEqual(foreign, [], "requests other than the pages' own files");
        }),
    ],
  ];
};
