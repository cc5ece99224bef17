// Answers that arrive with a 2xx status but are not what the page reads: a captive portal's HTML
// page, a record without its required field, a text where a list belongs. Each is a failure like a
// 5xx, never a sign-in, an empty list or a definite state; and a sign-in the storage refuses is said.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { fakeFetch, jsonRes, loadApi, signIn } from "./helpers";

const PORTAL = () =>
  new Response("<!doctype html><html><body><h1>WLAN-Anmeldung</h1></body></html>", {
    status: 200,
    headers: { "Content-Type": "text/html" },
  });
const LOGIN_FAILED = "Anmeldung fehlgeschlagen. Bitte erneut versuchen.";
const NOT_STORED =
  "Die Anmeldung konnte nicht gespeichert werden: Der lokale Speicher der App ist voll. Bitte Platz schaffen (zum Beispiel alte Entwürfe löschen) und erneut versuchen.";

/** A local storage that takes nothing more, as a full one does. */
function fillStorage() {
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
  });
}

/** The short sign-in form in German, with the address sent: it waits for the code, or fails. */
async function sendAddress() {
  vi.resetModules();
  const { SignInForm } = await import("../../src/onboarding/SignInForm");
  const { I18nProvider } = await import("../../src/i18n/I18nProvider");
  localStorage.setItem("marlix.locale", "de");
  render(
    <I18nProvider>
      <SignInForm onCancel={() => {}} />
    </I18nProvider>,
  );
  fireEvent.change(screen.getByRole("textbox"), { target: { value: "anna@example.com" } });
  await act(async () => fireEvent.submit(screen.getByRole("textbox").closest("form")!));
}

describe("the code check of the sign-in", () => {
  it.each<[string, () => Response]>([
    ["a captive portal's page", PORTAL],
    ["an empty record", () => jsonRes(200, {})],
    ["a record without a token", () => jsonRes(200, { resolve: { server_base_url: "http://k.test" } })],
    ["a blank token", () => jsonRes(200, { token: "  ", resolve: {} })],
    ["a token that is no text", () => jsonRes(200, { token: 42 })],
    ["a second factor without its token", () => jsonRes(200, { totp_required: true })],
    ["a list", () => jsonRes(200, [{ token: "t" }])],
    ["an empty body", () => new Response("", { status: 200 })],
  ])("answered with %s signs nobody in and stores nothing", async (_, answer) => {
    const { verifyCode } = await import("../../src/onboarding/signIn");
    fakeFetch(answer);
    expect(await verifyCode("anna@example.com", "123456")).toEqual({ kind: "error", error: LOGIN_FAILED });
    expect(localStorage.length).toBe(0);
  });

  it("a sign-in the storage refuses is said, and no half of it stays", async () => {
    const { verifyCode } = await import("../../src/onboarding/signIn");
    localStorage.setItem("marlix.locale", "de");
    fakeFetch(() => jsonRes(200, { token: "tok", resolve: { server_base_url: "http://k.test", workspace_id: "ws" } }));
    // The address and the token fit, the workspace id no longer does.
    const real = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === "orvix-workspace-id") throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      real.call(this, k, v);
    });
    expect(await verifyCode("anna@example.com", "123456")).toEqual({ kind: "error", error: NOT_STORED });
    for (const k of ["orvix-server-url", "orvix-session-token", "orvix-workspace-id", "orvix-user-id"]) {
      expect(localStorage.getItem(k)).toBeNull();
    }
  });

  it("the short form says it and stays on the code step; the window is not reloaded", async () => {
    const assign = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, assign } as Location);
    let verify: () => Response = PORTAL;
    fakeFetch((url) => (url.endsWith("/auth/send-code") ? jsonRes(200, {}) : verify()));
    await sendAddress();
    const code = await screen.findByPlaceholderText("000000");
    fireEvent.change(code, { target: { value: "123456" } });
    await act(async () => fireEvent.submit(code.closest("form")!));
    await waitFor(() => expect(screen.getByTestId("signin-error").textContent).toBe(LOGIN_FAILED));

    verify = () => jsonRes(200, { token: "tok" });
    fillStorage();
    fireEvent.change(code, { target: { value: "123456" } });
    await act(async () => fireEvent.submit(code.closest("form")!));
    await waitFor(() => expect(screen.getByTestId("signin-error").textContent).toBe(NOT_STORED));
    expect(assign).not.toHaveBeenCalled();
    expect(screen.getByPlaceholderText("000000")).toBeTruthy();
  });
});

describe("the second factor", () => {
  it.each<[string, () => Response]>([
    ["a captive portal's page", PORTAL],
    ["a record without a token", () => jsonRes(200, { resolve: {} })],
  ])("answered with %s is a failure", async (_, answer) => {
    const api = await loadApi();
    fakeFetch(answer);
    const r = await api.verifyTotp("pre", "123456");
    expect(r.ok).toBe(false);
    expect(r.ok ? "" : r.error).toBe("Unerwartete Antwort des Servers (HTTP 200)");
  });
});

describe("control-plane answers of the wrong shape", () => {
  it.each<[string, () => Response]>([
    ["a captive portal's page", PORTAL],
    ["a record without the state", () => jsonRes(200, { recovery_remaining: 8 })],
    ["a state that is no boolean", () => jsonRes(200, { enabled: "false" })],
  ])("the two-factor status answered with %s is unknown, never 'not active'", async (_, answer) => {
    const api = await loadApi();
    signIn();
    fakeFetch(answer);
    expect(await api.totpStatus()).toBeNull();
  });

  it("the enrolment without its key is a failure", async () => {
    const api = await loadApi();
    signIn();
    fakeFetch(() => jsonRes(200, { otpauth_uri: "otpauth://x" }));
    expect((await api.totpEnroll()).ok).toBe(false);
  });

  it("the invites and the members of the wrong shape are failures, not empty lists", async () => {
    const api = await loadApi();
    signIn();
    localStorage.setItem("orvix-workspace-id", "ws1");
    fakeFetch(() => jsonRes(200, { codes: "none", total: 0 }));
    expect((await api.getMyInvites()).ok).toBe(false);
    // The control plane's list is not one: the knowledge server is asked, and its portal page fails too.
    const { requests } = fakeFetch((url) => (url.includes("/workspaces/") ? jsonRes(200, { members: "x" }) : PORTAL()));
    expect(await api.getWorkspaceMembers()).toEqual({ members: [], count: 0 });
    expect(requests.map((r) => new URL(r.url).pathname)).toEqual(["/workspaces/ws1/members", "/workspace/members"]);
  });

  it("the members' activity comes as seconds or as their text", async () => {
    const api = await loadApi();
    signIn();
    localStorage.setItem("orvix-workspace-id", "ws1");
    fakeFetch(() =>
      jsonRes(200, {
        members: [
          { email: "a@x.de", last_seen_at: 1766000000 },
          { email: "b@x.de", last_seen_at: "1766000000", display_name: null },
        ],
      }),
    );
    const { members } = await api.getWorkspaceMembers();
    expect(members.map((m) => [m.display_name, m.last_seen_at])).toEqual([
      ["a@x.de", 1766000000],
      ["b@x.de", "1766000000"],
    ]);
  });
});

/** The two-factor panel of a signed-in user, in German; `rerender` opens or closes it. */
async function mountSecurity() {
  vi.resetModules();
  signIn();
  localStorage.setItem("marlix.locale", "de");
  const { SecurityPanel } = await import("../../src/account/SecurityPanel");
  const { I18nProvider } = await import("../../src/i18n/I18nProvider");
  const ui = (open: boolean) => (
    <I18nProvider>
      <SecurityPanel open={open} onClose={() => {}} />
    </I18nProvider>
  );
  const { rerender } = render(ui(true));
  return { setOpen: (open: boolean) => rerender(ui(open)) };
}

describe("the two-factor panel", () => {
  it("after an active state, a portal page says the state is unknown and keeps the last one shown", async () => {
    let answer: () => Response = () =>
      jsonRes(200, { enabled: true, enrolled_at: "2026-01-02", recovery_remaining: 8 });
    fakeFetch(() => answer());
    const { setOpen } = await mountSecurity();
    await screen.findByTestId("security-active");
    setOpen(false);
    answer = PORTAL;
    setOpen(true);
    await screen.findByTestId("security-refresh-failed");
    expect(screen.getByTestId("security-active")).toBeTruthy();
    expect(screen.queryByTestId("security-inactive")).toBeNull();
    expect(screen.queryByText("Zwei-Faktor ist nicht aktiv.")).toBeNull();
  });

  it("a first status that is a portal page offers no activation", async () => {
    fakeFetch(PORTAL);
    await mountSecurity();
    await screen.findByTestId("security-load-failed");
    expect(screen.queryByTestId("totp-activate")).toBeNull();
  });
});

describe("knowledge-server lists of the wrong shape", () => {
  const wrong = () => jsonRes(200, { items: "x", projects: "x", orgs: [], events: "x", todos: "x", accounts: "x" });

  it.each<[string, (api: Awaited<ReturnType<typeof loadApi>>) => Promise<unknown>, unknown]>([
    ["the inbox snapshot", (api) => api.fetchInbox(), null],
    ["the sync status", (api) => api.getSyncStatusAll(), { active: [], recent: [], failed: true }],
    ["the oauth poll", (api) => api.pollOAuthFlow("f1"), { status: "pending" }],
    ["the onboarding state", (api) => api.getOnboardingStatus("a@x.de"), null],
  ])("%s reads as its failure value", async (_, call, failure) => {
    const api = await loadApi();
    signIn();
    fakeFetch(() => jsonRes(200, { todos: "x", events: [], active: "x", status: 3, onboarding_state: 5 }));
    expect(await call(api)).toEqual(failure);
    fakeFetch(PORTAL);
    expect(await call(api)).toEqual(failure);
  });

  it("the connected accounts of the wrong shape fail as an outage does, not as 'nothing connected'", async () => {
    const api = await loadApi();
    signIn();
    fakeFetch(wrong);
    await expect(api.listAccounts()).rejects.toThrow("Unerwartete Antwort des Servers (HTTP 200)");
    fakeFetch(PORTAL);
    await expect(api.listAccounts()).rejects.toThrow("Unerwartete Antwort des Servers (HTTP 200)");
  });

  it("a to-do without a text is an empty one, and the events' ids read as texts", async () => {
    const api = await loadApi();
    signIn();
    fakeFetch(() =>
      jsonRes(200, { todos: [{ id: 1, text: null }], events: { upcoming: [{ id: 7, title: "Jour fixe", ts: 1 }] } }),
    );
    const s = await api.fetchInbox();
    expect(s?.todos[0].text).toBe("");
    expect(s?.events.upcoming?.[0].id).toBe("7");
  });
});

describe("feature answers of the wrong shape", () => {
  type Api = Awaited<ReturnType<typeof loadApi>>;
  const MAIL_FAILED = { mails: [], total: 0, has_more: false, failed: true };
  const INGEST_FAILED = { running: false, ever_started: false, failed: true };
  const NO_EVENTS = { aktuell: null, kandidaten: [], ohneTermin: false };
  const BAD = "throws:Unerwartete Antwort des Servers (HTTP 200)";
  const mails = (api: Api) => api.fetchMails();
  const search = (api: Api) => api.searchGlobal("angebot");
  const brief = (api: Api) => api.fetchMeetingBriefing({ id: "e1", title: "Jour fixe" });
  const ingest = (api: Api) => api.getIngestStatus();
  const events = (api: Api) => api.recapTermine(1);
  const choose = (api: Api) => api.recapTerminSetzen(1, "e1");
  const context = (api: Api) => api.fetchSourceContext(3);

  it.each<[string, (api: Api) => Promise<unknown>, unknown, unknown]>([
    ["the mail page whose list is a text", mails, { mails: "x", total: 1, has_more: false }, MAIL_FAILED],
    ["the mail page without its list", mails, { total: 3, has_more: true }, MAIL_FAILED],
    ["the mail page with a mail without an id", mails, { mails: [{ subject: "Angebot" }], total: 1 }, MAIL_FAILED],
    ["the mail page with a read flag that is a text", mails, { mails: [{ id: "m1", is_read: "false" }] }, MAIL_FAILED],
    ["the search whose group is a text", search, { query: "angebot", mode: "keyword", groups: { mail: "x" } }, BAD],
    ["the search without its groups", search, { query: "angebot", mode: "keyword" }, BAD],
    ["the search with a hit title that is a list", search, { mode: "keyword", groups: { mail: [{ title: [] }] } }, BAD],
    ["the brief whose points are a text", brief, { about: "Pilot", prep: "Angebot prüfen" }, null],
    ["the brief whose sources are a text", brief, { about: "Pilot", related: "Angebot.pdf" }, null],
    ["the brief whose summary is a number", brief, { about: 5 }, null],
    ["the ingest status without its state", ingest, { ever_started: true }, INGEST_FAILED],
    ["the ingest status whose state is a text", ingest, { running: "false", ever_started: true }, INGEST_FAILED],
    ["the ingest status whose recording is a text", ingest, { running: false, recording: "rec-1" }, INGEST_FAILED],
    ["the recap's events whose candidates are a text", events, { aktuell: null, kandidaten: "x" }, NO_EVENTS],
    ["the recap's events without candidates", events, { aktuell: { eventId: "e1" }, ohneTermin: false }, NO_EVENTS],
    ["the recap's events with a candidate without an id", events, { kandidaten: [{ titel: "Jour fixe" }] }, NO_EVENTS],
    ["the recap's event choice without its result", choose, { recap: { titel: "Jour fixe" } }, { ok: false }],
    ["the recap's event choice whose result is a text", choose, { ok: "true" }, { ok: false }],
    ["the recap's event choice whose recap is a text", choose, { ok: true, recap: "x" }, { ok: false }],
    ["the chat context whose messages are a text", context, { messages: "x" }, null],
    ["the chat context without its messages", context, {}, null],
  ])("%s is a failed read", async (_, call, answer, failure) => {
    const api = await loadApi();
    signIn();
    fakeFetch(() => jsonRes(200, answer));
    const got = await call(api).catch((e: unknown) => `throws:${e instanceof Error ? e.message : String(e)}`);
    expect(got).toEqual(failure);
  });

  it.each<[string, (api: Api) => Promise<unknown>, unknown, (got: never) => unknown, unknown]>([
    [
      "a mail page without its count, a mail id as a number",
      mails,
      { mails: [{ id: 7, subject: null }] },
      (p: { mails: { id: string }[]; total?: number }) => [p.mails[0].id, p.total],
      ["7", undefined],
    ],
    [
      "a search without its query, a hit with an empty title",
      search,
      { mode: "full", groups: { mail: [{ id: "m1", title: null }] } },
      (a: { mode: string; groups: Record<string, unknown[]> }) => [a.mode, a.groups.mail.length],
      ["full", 1],
    ],
    [
      "a brief of its summary alone",
      brief,
      { about: "Pilot", prep: null },
      (b: { about: string; prep: unknown[]; related: unknown[] }) => [b.about, b.prep, b.related],
      ["Pilot", [], []],
    ],
    [
      "an ingest status without a recording",
      ingest,
      { running: true },
      (s: { running: boolean; ever_started: boolean; failed?: boolean }) => [s.running, s.ever_started, s.failed],
      [true, false, undefined],
    ],
    [
      "the recap's events without a current one",
      events,
      { kandidaten: [{ eventId: "e2", titel: null }] },
      (e: { aktuell: unknown; kandidaten: { eventId: string }[]; ohneTermin: boolean }) => [
        e.aktuell,
        e.kandidaten[0].eventId,
        e.ohneTermin,
      ],
      [null, "e2", false],
    ],
    ["the recap's event choice without a recap", choose, { ok: true }, (c: { ok: boolean }) => c.ok, true],
    [
      "a chat context whose message has only its text",
      context,
      { messages: [{ content: "Hi Anna!", author: null }] },
      (c: { messages: { content: string }[] }) => c.messages[0].content,
      "Hi Anna!",
    ],
  ])("%s still reads", async (_, call, answer, pick, expected) => {
    const api = await loadApi();
    signIn();
    fakeFetch(() => jsonRes(200, answer));
    expect(pick((await call(api)) as never)).toEqual(expected);
  });
});

describe("a control plane that takes the connection and never answers", () => {
  /** A request function that answers nothing until the request is aborted. */
  const silent = () =>
    fakeFetch(
      (_url, init) =>
        new Promise<Response>((_, reject) => {
          init.signal?.addEventListener("abort", () => reject(init.signal?.reason));
        }),
    );

  it("ends the e-mail step with a failure after 20 s", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    silent();
    await sendAddress();
    await act(async () => void (await vi.advanceTimersByTimeAsync(19_000)));
    expect(screen.queryByTestId("signin-error")).toBeNull();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1_500)));
    expect(screen.getByTestId("signin-error").textContent).toBe(
      "Code-Versand fehlgeschlagen. Der Anmeldeserver war nicht erreichbar — bitte die Verbindung prüfen und erneut versuchen.",
    );
  });

  it.each<[string, (api: Awaited<ReturnType<typeof loadApi>>) => Promise<unknown>, unknown]>([
    ["the second factor", (api) => api.verifyTotp("pre", "123456").then((r) => r.ok), false],
    ["the two-factor status", (api) => api.totpStatus(), null],
    ["the invite check", (api) => api.validateInviteCode("MLX-1").then((r) => r.checkFailed), true],
  ])("%s ends in its failure after 20 s", async (_, call, failure) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const api = await loadApi();
    signIn();
    silent();
    const pending = call(api);
    await vi.advanceTimersByTimeAsync(20_001);
    expect(await pending).toEqual(failure);
  });
});
