import { describe, expect, it, vi } from "vitest";
import { fakeBridge, fakeFetch, jsonRes, loadApi, signIn } from "./helpers";

describe("fetchWithRetry", () => {
  // Each row: the answers in order ("throw" = network failure), the options,
  // the expected number of requests, the outcome and the total waiting time.
  const rows: {
    name: string;
    answers: (number | "throw")[];
    opts?: { retries?: number; backoffMs?: number };
    requests: number;
    outcome: number | "throws";
    waitedMs: number;
  }[] = [
    { name: "2xx at once", answers: [200], requests: 1, outcome: 200, waitedMs: 0 },
    { name: "404 is never retried", answers: [404], requests: 1, outcome: 404, waitedMs: 0 },
    { name: "401 is never retried", answers: [401], requests: 1, outcome: 401, waitedMs: 0 },
    { name: "429 is never retried", answers: [429], requests: 1, outcome: 429, waitedMs: 0 },
    { name: "503 then 200", answers: [503, 200], requests: 2, outcome: 200, waitedMs: 600 },
    {
      name: "five 503 return the fifth",
      answers: [503, 503, 503, 503, 503],
      requests: 5,
      outcome: 503,
      waitedMs: 6000,
    },
    { name: "network failure then 200", answers: ["throw", 200], requests: 2, outcome: 200, waitedMs: 600 },
    {
      name: "all attempts throw",
      answers: ["throw", "throw", "throw", "throw", "throw"],
      requests: 5,
      outcome: "throws",
      waitedMs: 6000,
    },
    {
      name: "2 retries, 500 ms",
      answers: [500, 500, 500],
      opts: { retries: 2, backoffMs: 500 },
      requests: 3,
      outcome: 500,
      waitedMs: 1500,
    },
  ];

  it.each(rows)("$name", async (row) => {
    vi.useFakeTimers();
    const api = await loadApi();
    let i = 0;
    const { requests } = fakeFetch(() => {
      const a = row.answers[i++];
      if (a === "throw") throw new TypeError("Failed to fetch");
      return new Response("x", { status: a });
    });
    const start = Date.now();
    const p = api.fetchWithRetry("https://kb.test/x", {}, row.opts);
    const settled = p.then(
      (r) => r.status,
      () => "throws" as const,
    );
    await vi.runAllTimersAsync();
    expect(await settled).toBe(row.outcome);
    expect(requests).toHaveLength(row.requests);
    expect(Date.now() - start).toBe(row.waitedMs);
  });

  it("keeps its time-out when the caller passes an abort signal", async () => {
    vi.useFakeTimers();
    const api = await loadApi();
    const seen: AbortSignal[] = [];
    fakeFetch((_u, init) => {
      seen.push(init.signal!);
      return new Promise<Response>((_r, reject) =>
        init.signal!.addEventListener("abort", () => reject(new Error("aborted"))),
      );
    });
    const caller = new AbortController();
    const p = api
      .fetchWithRetry("https://kb.test/slow", { signal: caller.signal }, { retries: 0, timeoutMs: 8000 })
      .catch((e) => e);
    await vi.advanceTimersByTimeAsync(8000);
    expect(await p).toBeInstanceOf(Error);
    expect(seen[0].aborted).toBe(true);
    expect(caller.signal.aborted).toBe(false);
  });

  it("stops at once when the caller aborts, without further attempts", async () => {
    const api = await loadApi();
    const { requests } = fakeFetch(
      (_u, init) =>
        new Promise<Response>((_r, reject) =>
          init.signal!.addEventListener("abort", () => reject(new Error("aborted"))),
        ),
    );
    const caller = new AbortController();
    const p = api.fetchWithRetry("https://kb.test/x", { signal: caller.signal }).catch((e) => e.message);
    caller.abort();
    expect(await p).toBe("aborted");
    expect(requests).toHaveLength(1);
  });
});

describe("session state", () => {
  it("stores the server address trimmed and without trailing slashes; blank changes nothing", async () => {
    const api = await loadApi();
    api.setServerUrl("  https://ws.example//  ");
    expect(localStorage.getItem("orvix-server-url")).toBe("https://ws.example");
    expect(api.getServerUrl()).toBe("https://ws.example");
    api.setServerUrl("   ");
    api.setServerUrl(undefined);
    expect(api.getServerUrl()).toBe("https://ws.example");
  });

  it("starts from the stored address, else the default", async () => {
    expect((await loadApi()).getServerUrl()).toBe("https://kb.test");
    localStorage.setItem("orvix-server-url", " https://stored.example ");
    expect((await loadApi()).getServerUrl()).toBe("https://stored.example");
  });

  it("removes keys for blank values and clears the four sign-in keys", async () => {
    const api = await loadApi();
    api.setServerUrl("https://a.example");
    api.setSessionToken(" t ");
    api.setWorkspaceId("w");
    api.setUserId(" u@x.de ");
    expect(api.getUserId()).toBe("u@x.de");
    api.setWorkspaceId("  ");
    expect(localStorage.getItem("orvix-workspace-id")).toBeNull();
    localStorage.setItem("marlix.locale", "en");
    api.clearSession();
    for (const k of ["orvix-server-url", "orvix-session-token", "orvix-workspace-id", "orvix-user-id"]) {
      expect(localStorage.getItem(k)).toBeNull();
    }
    expect(localStorage.getItem("marlix.locale")).toBe("en");
  });

  it("signing out leaves nothing of the user for the next person: drafts, failed recordings, chat session", async () => {
    const api = await loadApi();
    api.setUserId("u@x.de");
    const mine = {
      "marlix:maildraft:new": JSON.stringify({
        to: "chef@x.de",
        cc: "",
        bcc: "",
        subject: "Gehalt",
        body: "Vertraulich",
      }),
      "marlix:maildraft:chat": JSON.stringify({ to: "a@x.de", body: "b", source: "{}" }),
      "marlix:maildraft:conv:c-1": "Antwort",
      "marlix:maildraft:g-2": "ältere Antwort",
      "marlix:failed-recordings": JSON.stringify([{ session: "/rec/1", title: "Personalgespräch" }]),
      "orvix-demo-session-id": "17",
    };
    const machine = { "marlix.locale": "en", "marlix.tour.v3": "1", "marlix.artifactPanelWidth": "420" };
    for (const [k, v] of Object.entries({ ...mine, ...machine })) localStorage.setItem(k, v);
    sessionStorage.setItem("marlix:failed-rec-dismissed-ids", '["/rec/1"]');
    sessionStorage.setItem("marlix:rec-snoozes", "{}");
    api.clearSession();
    expect(Object.keys(mine).filter((k) => localStorage.getItem(k) !== null)).toEqual([]);
    expect(Object.fromEntries(Object.keys(machine).map((k) => [k, localStorage.getItem(k)]))).toEqual(machine);
    expect([
      sessionStorage.getItem("marlix:failed-rec-dismissed-ids"),
      sessionStorage.getItem("marlix:rec-snoozes"),
    ]).toEqual([null, null]);
  });
});

describe("header sets", () => {
  const cases = [
    {
      name: "session token and user",
      user: "a@x.de",
      token: "tok",
      session: { Authorization: "Bearer tok", "X-User-Id": "a@x.de" },
      service: { Authorization: "Bearer svc-key-for-tests", "X-User-Id": "a@x.de" },
    },
    {
      name: "user without token uses the service key",
      user: "a@x.de",
      token: null,
      session: { Authorization: "Bearer svc-key-for-tests", "X-User-Id": "a@x.de" },
      service: { Authorization: "Bearer svc-key-for-tests", "X-User-Id": "a@x.de" },
    },
    {
      name: "no user",
      user: null,
      token: "tok",
      session: "throws",
      service: { Authorization: "Bearer svc-key-for-tests" },
    },
  ] as const;

  it.each(cases)("$name", async (c) => {
    const api = await loadApi();
    if (c.user) localStorage.setItem("orvix-user-id", c.user);
    if (c.token) localStorage.setItem("orvix-session-token", c.token);
    if (c.session === "throws")
      expect(() => api.sessionHeaders()).toThrow("Keine User-ID gesetzt. Onboarding-Screen sollte das verhindern.");
    else expect(api.sessionHeaders()).toEqual(c.session);
    expect(api.serviceKeyHeaders()).toEqual(c.service);
  });

  it("merges extra headers last", async () => {
    const api = await loadApi();
    signIn();
    expect(api.sessionHeaders({ Authorization: "X", A: "b" })).toEqual({
      Authorization: "X",
      "X-User-Id": "anna@example.com",
      A: "b",
    });
  });
});

describe("session guard", () => {
  async function guarded(status: number) {
    const api = await loadApi();
    const { fn } = fakeFetch(() => new Response("", { status }));
    const assign = vi.fn();
    const target = { fetch: fn as unknown as typeof fetch, location: { assign } };
    api.installUnauthorizedRedirect(target);
    return { api, target, assign };
  }

  const session = { Authorization: "Bearer tok-1", "X-User-Id": "anna@example.com" };
  const rows: { name: string; url: RequestInfo | URL; init?: RequestInit; status: number; fires: boolean }[] = [
    {
      name: "401 from the knowledge server",
      url: "https://kb.test/history",
      init: { headers: session },
      status: 401,
      fires: true,
    },
    {
      name: "401 under a request object",
      url: new Request("https://kb.test/mails", { headers: session }),
      status: 401,
      fires: true,
    },
    {
      name: "401 under an address object, headers as a Headers",
      url: new URL("https://kb.test/inbox"),
      init: { headers: new Headers(session) },
      status: 401,
      fires: true,
    },
    {
      name: "401 with headers as pairs",
      url: "https://kb.test/x",
      init: { headers: [["authorization", "Bearer tok-1"]] },
      status: 401,
      fires: true,
    },
    {
      name: "401 for the service key",
      url: "https://kb.test/onboarding/notify-done",
      init: { headers: { Authorization: "Bearer svc-key-for-tests" } },
      status: 401,
      fires: false,
    },
    {
      name: "401 for an empty bearer",
      url: "https://kb.test/documents/1/raw",
      init: { headers: { Authorization: "Bearer " } },
      status: 401,
      fires: false,
    },
    {
      name: "401 for an earlier session's token",
      url: "https://kb.test/history",
      init: { headers: { Authorization: "Bearer tok-0" } },
      status: 401,
      fires: false,
    },
    { name: "401 without Authorization", url: "https://kb.test/history", status: 401, fires: false },
    {
      name: "401 from the control plane",
      url: "https://cp.test/me/invites",
      init: { headers: session },
      status: 401,
      fires: false,
    },
    {
      name: "401 from a host that only starts like the server",
      url: "https://kb.test.evil.example/x",
      init: { headers: session },
      status: 401,
      fires: false,
    },
    {
      name: "401 from another port",
      url: "https://kb.test:8443/x",
      init: { headers: session },
      status: 401,
      fires: false,
    },
    {
      name: "403 from the knowledge server",
      url: "https://kb.test/x",
      init: { headers: session },
      status: 403,
      fires: false,
    },
  ];

  it.each(rows)("$name", async (row) => {
    signIn();
    localStorage.setItem("orvix-workspace-id", "w");
    localStorage.setItem("orvix-server-url", "https://kb.test");
    const { target, assign } = await guarded(row.status);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const res = await target.fetch(row.url, row.init);
    expect(res.status).toBe(row.status);
    expect(assign).toHaveBeenCalledTimes(row.fires ? 1 : 0);
    expect(localStorage.getItem("orvix-user-id") === null).toBe(row.fires);
    // A refused request of the knowledge server that had no session is logged, not acted on.
    const ignored = row.status === 401 && !row.fires && String(row.url).startsWith("https://kb.test/");
    expect(warn.mock.calls.length > 0).toBe(ignored);
    warn.mockRestore();
  });

  it("fires once although three requests fail together", async () => {
    signIn();
    const { target, assign } = await guarded(401);
    await Promise.all(
      [1, 2, 3].map(() => target.fetch("https://kb.test/a", { headers: { Authorization: "Bearer tok-1" } })),
    );
    expect(assign).toHaveBeenCalledTimes(1);
    expect(assign).toHaveBeenCalledWith("/");
  });

  it("respects a path in the stored server address", async () => {
    localStorage.setItem("orvix-server-url", "https://host.test/api");
    const api = await loadApi();
    expect(api.isKnowledgeServerAddress("https://host.test/api/x")).toBe(true);
    expect(api.isKnowledgeServerAddress("https://host.test/apix/y")).toBe(false);
    expect(api.isKnowledgeServerAddress("https://host.test/other")).toBe(false);
  });
});

describe("scheme check", () => {
  it("asks the native side once per scheme; a failing command counts as handled", async () => {
    const { bridge, calls } = fakeBridge((cmd, args) => {
      if (args.scheme === "broken") throw "no";
      return args.scheme === "zoommtg";
    });
    const api = await loadApi({ bridge });
    expect(await api.isSchemeHandled("zoommtg")).toBe(true);
    expect(await api.isSchemeHandled("zoommtg")).toBe(true);
    expect(await api.isSchemeHandled("msteams")).toBe(false);
    expect(await api.isSchemeHandled("broken")).toBe(true);
    expect(calls.filter((c) => c.cmd === "url_scheme_handled")).toHaveLength(3);
  });

  it("is false in a plain browser", async () => {
    const api = await loadApi();
    expect(await api.isSchemeHandled("zoommtg")).toBe(false);
  });
});

describe("control-plane calls", () => {
  it("answer without a request when no session token is stored", async () => {
    const api = await loadApi();
    const { requests } = fakeFetch(() => jsonRes(200, {}));
    expect(await api.createInviteCode()).toEqual({ ok: false, error: "Keine Session — bitte neu einloggen." });
    expect(await api.totpStatus()).toBeNull();
    expect(await api.getMyInvites()).toEqual({
      ok: false,
      signedOut: true,
      codes: [],
      total: 0,
      unused: 0,
      unlimited: false,
    });
    expect(requests).toHaveLength(0);
  });

  it("getMyInvites reports success even when the answer carries its own ok field", async () => {
    const api = await loadApi();
    signIn();
    fakeFetch(() => jsonRes(200, { ok: false, signedOut: true, codes: ["A"], total: 3, unused: 2, unlimited: true }));
    expect(await api.getMyInvites()).toEqual({
      ok: true,
      signedOut: false,
      codes: ["A"],
      total: 3,
      unused: 2,
      unlimited: true,
    });
  });

  it.each([
    [401, true],
    [503, false],
  ])("getMyInvites answered %i asks for a new sign-in: %s", async (status, signedOut) => {
    const api = await loadApi();
    signIn();
    fakeFetch(() => jsonRes(status, { detail: "x" }));
    expect(await api.getMyInvites()).toMatchObject({ ok: false, signedOut });
  });

  it.each([
    { name: "detail text", res: () => jsonRes(400, { detail: "invalid_code" }), error: "invalid_code" },
    { name: "no JSON", res: () => new Response("boom", { status: 500 }), error: "HTTP 500" },
    {
      name: "network",
      res: () => {
        throw new TypeError("Failed to fetch");
      },
      error: "Failed to fetch",
      unreachable: true,
    },
  ])("error texts: $name", async ({ res, error, unreachable }) => {
    const api = await loadApi();
    signIn();
    fakeFetch(res);
    expect(await api.totpEnable("123456")).toEqual(
      unreachable ? { ok: false, error, unreachable } : { ok: false, error },
    );
  });

  it("validateInviteCode maps the answer and its failures", async () => {
    const api = await loadApi();
    fakeFetch(() => jsonRes(200, { valid: 1, mode: "own", inviter_name: "Anna", reason: null }));
    expect(await api.validateInviteCode("MLX-1")).toEqual({
      valid: true,
      mode: "own",
      inviterName: "Anna",
      reason: null,
    });
    fakeFetch(() => jsonRes(503, {}));
    expect(await api.validateInviteCode("MLX-1")).toEqual({ valid: false, reason: "HTTP 503", checkFailed: true });
  });

  it("getWorkspaceMembers asks the control plane with a workspace id, else the knowledge server", async () => {
    const api = await loadApi();
    signIn();
    localStorage.setItem("orvix-workspace-id", "ws1");
    let { requests } = fakeFetch(() =>
      jsonRes(200, { members: [{ email: "b@x.de", display_name: "", is_self: false }] }),
    );
    expect(await api.getWorkspaceMembers()).toEqual({
      members: [
        {
          user_id: "b@x.de",
          email: "b@x.de",
          display_name: "b@x.de",
          last_seen_at: null,
          onboarding_state: null,
          is_self: false,
        },
      ],
      count: 1,
    });
    expect(requests[0].url).toBe("https://cp.test/workspaces/ws1/members");
    localStorage.removeItem("orvix-workspace-id");
    ({ requests } = fakeFetch(() => jsonRes(200, { members: [], count: 0 })));
    await api.getWorkspaceMembers();
    expect(requests[0].url).toBe("https://kb.test/workspace/members");
    expect(requests[0].headers["X-User-Id"]).toBe("anna@example.com");
  });
});
