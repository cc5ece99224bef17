// The way in: onboarding, sign-in, home page routing, the session guard, notifications, other pages.
import { expectEqual } from "../harness.mjs";
import { SIGN_IN_CODE } from "../../fake-servers/servers.mjs";

export default ({ servers, urls, home, serviceKey, withBrowser, ls, calls, signedInAs, openShortSignIn }) => [
  [
    "a new user goes from the language through every question and the wait into the workspace",
    () =>
      withBrowser(async (page) => {
        servers.reset();
        await page.goto(home);
        await page.locator('[data-phase="language"]').waitFor();
        await page.getByRole("button", { name: "English" }).click();
        await page.locator('[data-phase="intro"]').waitFor();
        expectEqual(await ls(page, "marlix.locale"), "en", "stored language");
        expectEqual(await page.evaluate(() => document.documentElement.lang), "en", "document language");
        await page.getByTestId("get-started").click();

        await page.getByTestId("invite-input").fill("mlx-used0001");
        expectEqual(await page.getByTestId("invite-input").inputValue(), "MLX-USED0001", "upper-cased code");
        await page.getByTestId("invite-submit").click();
        await page.getByText("This invite code is invalid or has already been used.").waitFor();
        await page.getByTestId("invite-input").fill("MLX-DEMO2026");
        await page.getByTestId("invite-submit").click();

        await page.locator('[data-phase="consent"]').waitFor();
        const cta = page.getByTestId("consent-cta");
        for (let i = 0; i < 5; i++) await page.getByTestId(`consent-row-${i}`).click();
        expectEqual(await cta.isDisabled(), true, "cta with five of six rows");
        await page.getByTestId("consent-row-5").click();
        await cta.click();
        expectEqual(await ls(page, "marlix-beta-terms-accepted-version"), "1.1", "accepted terms");
        expectEqual(await ls(page, "marlix-pending-invite-code"), "MLX-DEMO2026", "pending invite");

        await page.locator('[data-phase="about"]').waitFor();
        await page.getByTestId("about-continue").click({ timeout: 15_000 });
        await page.locator('[data-question="email"]').waitFor();
        await page.getByTestId("answer-input").fill("New.User@Example.com");
        await page.getByTestId("answer-submit").click();
        await page.getByText("Confirm your email").waitFor();
        await page.getByTestId("code-input").fill(SIGN_IN_CODE);
        await page.getByTestId("answer-submit").click();
        await page.locator('[data-question="name"]').waitFor();

        const sent = servers.requests({ server: "control", path: "/auth/send-code" }).map((r) => JSON.parse(r.body));
        expectEqual(sent, [{ email: "new.user@example.com", invite_code: "MLX-DEMO2026" }], "send-code bodies");
        expectEqual(await ls(page, "orvix-user-id"), "new.user@example.com", "user id");
        expectEqual(await ls(page, "marlix-pending-invite-code"), null, "pending invite removed");

        // Every further question, answered as a user does: typed and sent with Enter or the
        // arrow, or picked from the suggestions.
        const answer = async (id, text, how = "enter") => {
          await page.locator(`[data-question="${id}"]`).waitFor();
          await page.getByTestId("answer-input").fill(text);
          if (how === "enter") await page.getByTestId("answer-input").press("Enter");
          else await page.getByTestId("answer-submit").click();
        };
        const chips = async (id, names) => {
          await page.locator(`[data-question="${id}"]`).waitFor();
          for (const n of names) await page.getByTestId("chip").filter({ hasText: n }).click();
          await page.getByTestId("answer-submit").click();
        };
        await answer("name", "Nina Neu");
        await answer("company", "Nordlicht GmbH", "arrow");
        await chips("role", ["Founder"]);
        await answer("collaborators", "Vertrieb und Technik");
        await chips("tools", ["Outlook", "Teams"]);
        await chips("expectations", ["Summarize meetings"]);
        await chips("preference:tone", ["Short & direct"]);
        await page.locator('[data-question="apps"]').waitFor();
        const finish = page.getByTestId("apps-finish");
        expectEqual(await finish.isDisabled(), true, "finish before a source is connected");
        await page.getByTestId("tile-m365").click();
        await page.getByText("Done · 1 connected").waitFor();
        await finish.click();

        // The wait for the first indexing, then the workspace.
        await page.getByTestId("waiting").waitFor();
        await page.getByText("Microsoft 365").waitFor();
        await page.locator('[data-ready="1"]').waitFor({ timeout: 20_000 });
        await page.getByTestId("waiting-start").click();
        await page.getByTestId("workspace").waitFor();

        const facts = servers
          .requests({ server: "knowledge", method: "POST", path: "/user/facts" })
          .map((r) => JSON.parse(r.body).facts);
        expectEqual(
          facts.find((f) => "name" in f),
          {
            name: "Nina Neu",
            company: "Nordlicht GmbH",
            role: "Founder",
            collaborators: "Vertrieb und Technik",
            tools: "Outlook, Teams",
            expectations: "Summarize meetings",
            "preference:tone": "Short & direct",
          },
          "the answers as facts",
        );
        expectEqual(servers.state.notifyDone, ["new.user@example.com"], "one completion notice");
        const opened = (await calls(page)).filter((c) => c.cmd === "plugin:shell|open");
        if (!opened.some((c) => JSON.stringify(c.args).includes("/oauth/consent")))
          throw new Error("consent page not opened: " + JSON.stringify(opened));
      }),
  ],
  [
    "the onboarding's e-mail question asks for the second factor and reloads into the workspace",
    () =>
      withBrowser(async (page) => {
        servers.reset();
        await page.goto(home);
        await page.evaluate(() => {
          localStorage.setItem("marlix.locale", "de");
          localStorage.setItem("marlix-beta-terms-accepted-version", "1.1");
        });
        await page.reload();
        await page.getByTestId("get-started").click();
        await page.getByTestId("invite-input").fill("MLX-DEMO2026");
        await page.getByTestId("invite-submit").click();
        await page.locator('[data-phase="about"]').waitFor();
        await page.getByTestId("about-continue").click();
        await page.getByTestId("answer-input").fill("tom@example.com");
        await page.getByTestId("answer-submit").click();
        await page.getByTestId("code-input").fill(SIGN_IN_CODE);
        await page.getByTestId("answer-submit").click();
        await page.getByText("Zwei-Faktor-Bestätigung").waitFor();
        await page.getByTestId("code-input").fill("111111");
        await page.getByTestId("answer-submit").click();
        await page.getByText("Falscher Code. Bitte erneut eingeben.").waitFor();
        await page.getByTestId("code-input").fill("654321");
        await Promise.all([page.waitForURL(home), page.getByTestId("answer-submit").click()]);
        await page.getByTestId("workspace").waitFor();
        const verify = servers
          .requests({ server: "control", path: "/auth/verify-code" })
          .map((r) => JSON.parse(r.body).invite_code);
        expectEqual(verify, ["MLX-DEMO2026"], "the invite code travels with the code check");
      }),
  ],
  [
    "sign-in: a wrong code, then two-factor with a recovery code",
    () =>
      withBrowser(async (page) => {
        await openShortSignIn(page, "Tom@Example.com");
        await page.getByText("Wir haben dir einen 6-stelligen Code an").waitFor();
        await page.getByTestId("code-input").fill("000000");
        await page.getByRole("button", { name: "Verifizieren" }).click();
        await page.getByText("Falscher Code. Bitte erneut eingeben.").waitFor();
        await page.getByTestId("code-input").fill(SIGN_IN_CODE);
        await page.getByRole("button", { name: "Verifizieren" }).click();
        await page.getByText("Gib den 6-stelligen Code aus deiner Authenticator-App ein.").waitFor();
        await page.getByTestId("totp-toggle").click();
        await page.getByTestId("code-input").fill("abcd-efg");
        const verify = page.getByRole("button", { name: "Verifizieren" });
        expectEqual(await verify.isDisabled(), true, "seven characters cannot be submitted");
        await page.getByTestId("code-input").fill("abcd-efgh");
        expectEqual(await page.getByTestId("code-input").inputValue(), "ABCD-EFGH", "upper-cased recovery code");
        await Promise.all([page.waitForURL(home), verify.click()]);
        await page.getByTestId("workspace").waitFor();

        const totp = servers
          .requests({ server: "control", path: "/auth/verify-totp" })
          .map((r) => JSON.parse(r.body).code);
        expectEqual(totp, ["ABCD-EFGH"], "recovery code sent");
        expectEqual(await ls(page, "orvix-user-id"), "tom@example.com", "user id in lower case");
        expectEqual(await ls(page, "orvix-server-url"), urls.knowledge, "server address without trailing slash");
        expectEqual(await ls(page, "orvix-workspace-id"), "ws-demo", "workspace id");
      }),
  ],
  [
    "the short sign-in form names an unreachable sign-in server in its own words",
    () =>
      withBrowser(async (page) => {
        await page.route(urls.control + "/auth/send-code", (route) => route.abort("connectionrefused"));
        try {
          await openShortSignIn(page, "anna@example.com");
          const error = page.getByTestId("signin-error");
          await error.waitFor();
          expectEqual(
            await error.innerText(),
            "Code-Versand fehlgeschlagen. Der Anmeldeserver war nicht erreichbar — bitte die Verbindung prüfen und erneut versuchen.",
            "error text",
          );
        } finally {
          await page.unroute(urls.control + "/auth/send-code");
        }
      }),
  ],
  [
    "sign-in stores the server address, token, workspace id and user id in this order",
    () =>
      withBrowser(async (page) => {
        await openShortSignIn(page, "anna@example.com");
        await page.getByTestId("code-input").fill(SIGN_IN_CODE);
        // Stop the reload so the storage probe of this page can be read.
        await page.evaluate(() => {
          window.addEventListener("beforeunload", () => {
            sessionStorage.setItem("order", JSON.stringify(window.__marlixTest.storageOrder));
          });
        });
        await Promise.all([page.waitForURL(home), page.getByRole("button", { name: "Verifizieren" }).click()]);
        await page.getByTestId("workspace").waitFor();
        const order = JSON.parse(await page.evaluate(() => sessionStorage.getItem("order")));
        const signIn = order.filter((k) => k.startsWith("orvix-"));
        expectEqual(
          signIn,
          ["orvix-server-url", "orvix-session-token", "orvix-workspace-id", "orvix-user-id"],
          "write order",
        );
      }),
  ],
  [
    "home page routes by onboarding state",
    async () => {
      const cases = [
        ["pending_sync", async (page) => page.locator('[data-question="name"]').waitFor()],
        ["syncing", async (page) => page.getByTestId("waiting").waitFor()],
        ["failed", async (page) => page.getByTestId("workspace").waitFor()],
        ["done", async (page) => page.getByTestId("workspace").waitFor()],
      ];
      for (const [state, check] of cases) {
        servers.reset();
        servers.state.users["anna@example.com"].onboarding = state;
        await withBrowser(async (page) => {
          await signedInAs(page, "anna@example.com");
          await page.goto(home);
          await check(page);
        });
      }
      // A status request that never answers shows the workspace after at most 5 s.
      servers.reset();
      servers.fault({ server: "knowledge", prefix: "/onboard/", delayMs: 20_000, times: 1 });
      await withBrowser(async (page) => {
        await signedInAs(page, "anna@example.com");
        await page.goto(home);
        await page.getByTestId("workspace").waitFor({ timeout: 8000 });
      });
    },
  ],
  [
    "the waiting step sends the completion notice once and starts the workspace, also when the server refuses the notice's key",
    async () => {
      // [the key the server takes, notices it accepted]: another key than the build's is what a
      // server with a rotated key answers 401 for.
      const cases = [
        [serviceKey, ["anna@example.com"]],
        ["another-key", []],
      ];
      for (const [key, accepted] of cases) {
        await withBrowser(async (page) => {
          servers.reset();
          servers.state.serviceKey = key;
          // The sources finish when the test says so, not after a number of polls.
          servers.state.syncPollsToDone = Infinity;
          servers.state.users["anna@example.com"].onboarding = "syncing";
          await signedInAs(page, "anna@example.com");
          await page.goto(home);
          await page.getByTestId("waiting").waitFor();
          await page.getByText("Microsoft 365").waitFor();
          servers.state.users["anna@example.com"].onboarding = "done";
          await page.locator('[data-ready="1"]').waitFor({ timeout: 8000 });
          await page.waitForTimeout(3500);
          const notices = servers.requests({ server: "knowledge", method: "POST", path: "/onboarding/notify-done" });
          expectEqual(notices.length, 1, `${key}: one completion notice sent`);
          expectEqual(servers.state.notifyDone, accepted, `${key}: notices accepted`);
          await page.getByTestId("waiting-start").click();
          await page.getByTestId("workspace").waitFor();
          // The refused notice ended nothing: still signed in, still in the workspace.
          await page.waitForTimeout(1000);
          expectEqual(await ls(page, "orvix-user-id"), "anna@example.com", `${key}: still signed in`);
          expectEqual(await page.getByTestId("workspace").count(), 1, `${key}: the workspace stays`);
        });
      }
      servers.state.serviceKey = serviceKey;
    },
  ],
  [
    "the waiting step keeps its progress rows while the server answers 503 and says the connection dropped",
    () =>
      withBrowser(async (page) => {
        servers.reset();
        servers.state.users["anna@example.com"].onboarding = "syncing";
        // The sources keep syncing for the whole test.
        servers.state.syncPollsToDone = Infinity;
        await signedInAs(page, "anna@example.com");
        await page.goto(home);
        await page.getByTestId("waiting").waitFor();
        await page.getByText("Microsoft 365").waitFor();
        servers.fault({ server: "knowledge", method: "GET", prefix: "/sync/status", status: 503, times: -1 });
        await page.getByTestId("waiting-poll-failed").waitFor({ timeout: 10_000 });
        expectEqual(await page.getByText("Microsoft 365").isVisible(), true, "the progress row stays");
        expectEqual(await page.getByText("Vorbereitung läuft…").count(), 0, "no empty progress");
        servers.recover("/sync/status");
        await page.getByTestId("waiting-poll-failed").waitFor({ state: "detached", timeout: 10_000 });
        expectEqual(await page.getByText("Microsoft 365").isVisible(), true, "the row after the server recovered");
      }),
  ],
  [
    "a 401 from the knowledge server ends the session once; the control plane's 401 changes nothing",
    () =>
      withBrowser(async (page) => {
        servers.reset();
        await signedInAs(page, "anna@example.com");
        await page.goto(home);
        await page.getByTestId("workspace").waitFor();
        const cp = await page.evaluate(
          async (u) => (await fetch(u + "/me/invites", { headers: { Authorization: "Bearer nope" } })).status,
          urls.control,
        );
        expectEqual(cp, 401, "control plane status");
        expectEqual(await ls(page, "orvix-user-id"), "anna@example.com", "still signed in");
        // A refused service-key request says nothing about the session.
        const refused = await page.evaluate(
          async (k) => (await fetch(k + "/documents/1/raw", { headers: { Authorization: "Bearer wrong-key" } })).status,
          urls.knowledge,
        );
        expectEqual(refused, 401, "wrong service key");
        await page.waitForTimeout(300);
        expectEqual(await ls(page, "orvix-user-id"), "anna@example.com", "still signed in after the refused key");
        servers.fault({ server: "knowledge", prefix: "/users/me", status: 401, times: 3 });
        // The guard navigates away, which ends this script's context.
        await page
          .evaluate(async (k) => {
            const h = { Authorization: "Bearer tok-e2e", "X-User-Id": "anna@example.com" };
            await Promise.all([1, 2, 3].map(() => fetch(k + "/users/me", { headers: h })));
          }, urls.knowledge)
          .catch(() => {});
        await page.locator('[data-testid="onboarding"]').waitFor();
        for (const k of ["orvix-server-url", "orvix-session-token", "orvix-workspace-id", "orvix-user-id"]) {
          expectEqual(await ls(page, k), null, k);
        }
      }),
  ],
  [
    "the desktop bridge: the page logs through the shell and never sends a secret",
    () =>
      withBrowser(
        async (page) => {
          servers.reset();
          await signedInAs(page, "anna@example.com");
          await page.goto(home);
          await page.getByTestId("workspace").waitFor();
          await page.evaluate(() => console.warn("probe Bearer tok-e2e"));
          await page.waitForFunction(() =>
            window.__marlixTest.calls.some((c) => c.cmd === "plugin:log|log" && c.args.message.includes("probe")),
          );
          const logs = (await calls(page)).filter((c) => c.cmd === "plugin:log|log").map((c) => c.args.message);
          if (!logs.some((m) => m === "UI geladen — /")) throw new Error("no start line: " + JSON.stringify(logs));
          if (logs.some((m) => m.includes("tok-e2e"))) throw new Error("secret logged: " + JSON.stringify(logs));
          const cmds = (await calls(page)).map((c) => c.cmd);
          if (!cmds.includes("plugin:updater|check")) throw new Error("no update check: " + JSON.stringify(cmds));
        },
        {
          bridgeOptions: {
            answers: { "plugin:notification|is_permission_granted": true, "plugin:app|version": "0.1.0" },
          },
        },
      ),
  ],
  [
    "notifications: the stream carries system notifications and finished recordings; sign-out closes it",
    () =>
      withBrowser(
        async (page) => {
          servers.reset();
          await signedInAs(page, "anna@example.com");
          await page.goto(home);
          await page.getByTestId("workspace").waitFor();
          const waitFor = async (pred, what) => {
            for (let i = 0; i < 100 && !pred(); i++) await page.waitForTimeout(100);
            if (!pred()) throw new Error("timed out waiting for " + what);
          };
          await waitFor(() => servers.state.sse.size === 1, "the stream");
          const [client] = [...servers.state.sse];
          expectEqual([client.user, client.token], ["anna@example.com", "e2e-service-key"], "stream parameters");

          servers.notify("anna@example.com", { title: "Erinnerung", body: null });
          servers.notify("anna@example.com", { title: "Weekly", target_type: "recording", target_id: "42" });
          servers.notify("anna@example.com", { title: "Weekly", target_type: "recording", target_id: "42" });
          await page
            .waitForFunction(() => window.__marlixTest.calls.some((c) => c.cmd === "recap_show"))
            .catch(async (e) => {
              throw new Error(e.message + " calls: " + JSON.stringify((await calls(page)).map((c) => c.cmd)));
            });
          await page.waitForTimeout(300);
          const seen = (await calls(page)).filter((c) => ["plugin:notification|notify", "recap_show"].includes(c.cmd));
          expectEqual(
            seen.map((c) => c.cmd),
            ["plugin:notification|notify", "recap_show"],
            "one notification, one recap window",
          );
          expectEqual(seen[0].args, { options: { title: "Erinnerung", sound: "Hero" } }, "notification without body");
          expectEqual(seen[1].args.payload.userId, "anna@example.com", "recap carries the user id");
          expectEqual(seen[1].args.payload.beitraege, [], "no transcript turns in the payload");

          // Sign-out sits in the account menu of the header.
          await page.getByTestId("account-button").click();
          await page.getByTestId("sign-out").click();
          await page.locator('[data-testid="onboarding"]').waitFor();
          await waitFor(() => servers.state.sse.size === 0, "the stream to close");
        },
        { bridgeOptions: { answers: { "plugin:notification|is_permission_granted": true } } },
      ),
  ],
  [
    "the fakes refuse what the real servers refuse: another method, no bearer, a wrong body, an unknown route",
    async () => {
      servers.reset();
      const user = "anna@example.com";
      const S = { Authorization: "Bearer tok-e2e", "X-User-Id": user };
      const K = { Authorization: `Bearer ${serviceKey}`, "X-User-Id": user };
      const J = { "Content-Type": "application/json" };
      const cases = [
        // [server, method, path, headers, body, status]
        ["knowledge", "GET", "/onboard/anna%40example.com/status", S, undefined, 200],
        ["knowledge", "GET", "/onboard/anna%40example.com/status", { "X-User-Id": user }, undefined, 401],
        ["knowledge", "GET", "/onboard/anna%40example.com/status", { Authorization: "Bearer x" }, undefined, 401],
        ["knowledge", "GET", "/onboard/tom%40example.com/status", S, undefined, 403],
        ["knowledge", "POST", "/onboard/anna%40example.com/status", S, undefined, 404],
        ["knowledge", "POST", "/user/facts", { ...S, ...J }, JSON.stringify({ facts: { name: "Anna" } }), 200],
        ["knowledge", "POST", "/user/facts", S, JSON.stringify({ facts: { name: "Anna" } }), 400],
        ["knowledge", "POST", "/user/facts", { ...S, ...J }, "{kein json", 400],
        ["knowledge", "POST", "/user/facts", { ...S, ...J }, JSON.stringify({ facts: { name: 3 } }), 422],
        ["knowledge", "PUT", "/user/facts", { ...S, ...J }, JSON.stringify({ facts: {} }), 404],
        ["knowledge", "POST", "/onboarding/notify-done", { ...K, ...J }, undefined, 200],
        ["knowledge", "POST", "/onboarding/notify-done", { ...K, ...J }, "{}", 400],
        ["knowledge", "POST", "/onboarding/notify-done", { ...S, ...J }, undefined, 401],
        [
          "knowledge",
          "POST",
          "/onboarding/notify-done",
          { Authorization: "Bearer ", "X-User-Id": user, ...J },
          undefined,
          401,
        ],
        ["knowledge", "GET", "/documents/101/raw", { Authorization: `Bearer ${serviceKey}` }, undefined, 200],
        ["knowledge", "GET", "/documents/101/raw", { Authorization: "Bearer wrong-key" }, undefined, 401],
        ["knowledge", "GET", "/documents/101/raw", {}, undefined, 401],
        [
          "knowledge",
          "POST",
          "/client-log",
          { ...S, ...J },
          JSON.stringify({ content: "x", reason: "manual", app_version: "1" }),
          200,
        ],
        ["knowledge", "POST", "/client-log", { ...S, ...J }, JSON.stringify({ content: "x" }), 422],
        ["knowledge", "GET", "/users/me", S, undefined, 200],
        ["knowledge", "GET", "/workspace/members", S, undefined, 200],
        ["knowledge", "GET", "/notifications/stream?user_id=anna%40example.com", {}, undefined, 401],
        ["knowledge", "GET", "/gibt-es-nicht", S, undefined, 404],
        ["control", "POST", "/auth/send-code", J, JSON.stringify({ email: user }), 200],
        ["control", "POST", "/auth/send-code", {}, JSON.stringify({ email: user }), 415],
        ["control", "POST", "/auth/send-code", J, JSON.stringify({ mail: user }), 422],
        ["control", "GET", "/auth/send-code", {}, undefined, 404],
        ["control", "POST", "/auth/verify-code", J, JSON.stringify({ email: user, code: "12345" }), 422],
        ["control", "POST", "/auth/totp/enroll", { Authorization: "Bearer nope" }, undefined, 401],
        ["control", "POST", "/invites/validate-code", J, JSON.stringify({ code: "MLX-DEMO2026" }), 200],
        ["control", "DELETE", "/me/invites", {}, undefined, 404],
      ];
      const got = [];
      for (const [server, method, path, headers, body] of cases) {
        const res = await fetch(urls[server] + path, { method, headers, body });
        got.push(res.status);
        await res.body?.cancel();
      }
      expectEqual(
        got,
        cases.map((c) => c[5]),
        cases.map((c) => `${c[1]} ${c[2]}`).join(", "),
      );
      expectEqual(servers.state.notifyDone, [user], "the accepted completion notice only");
    },
  ],
  [
    "the not-found page and the other pages load",
    () =>
      withBrowser(
        async (page) => {
          for (const p of ["404", "404/"]) {
            await page.goto(urls.pages + "/" + p);
            expectEqual(await page.title(), "404: This page could not be found.", "title of " + p);
            await page.getByText("This page could not be found.").waitFor();
          }
          for (const p of [
            "recording/",
            "meeting-toast/?p=x",
            "recap/?p=x",
            "vorbereiten/?p=x",
            "viewer/index.html?doc_id=1",
            "toaster",
            "mvp2",
            "mvp3",
          ]) {
            await page.goto(urls.pages + "/" + p);
            await page
              .locator("[data-page]")
              .waitFor()
              .catch((e) => {
                throw new Error(`${p}: ${e.message}`);
              });
            expectEqual(await page.title(), "marlix — Company Orvix", "title of " + p);
          }
          const errors = [];
          page.on("pageerror", (e) => errors.push(String(e)));
          await page.goto(home);
          await page.locator('[data-testid="onboarding"]').waitFor();
          expectEqual(errors, [], "page errors in a plain browser");
        },
        { bridge: false },
      ),
  ],
];
