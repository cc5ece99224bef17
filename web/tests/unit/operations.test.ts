import { describe, expect, it, vi } from "vitest";
import { fakeFetch, jsonRes, loadApi, signIn } from "./helpers";

type Api = Awaited<ReturnType<typeof loadApi>>;
const networkDown = () => {
  throw new TypeError("Failed to fetch");
};

// Each operation with its answer on a 500, on a network failure, and without a
// stored user id ("throws" = the call rejects with that message).
const NO_USER = "Keine User-ID gesetzt. Onboarding-Screen sollte das verhindern.";
const rows: {
  name: string;
  call: (a: Api) => Promise<unknown>;
  on500: unknown;
  onThrow: unknown;
  noUser: unknown;
  retried?: boolean;
}[] = [
  {
    name: "listSessions",
    call: (a) => a.listSessions(),
    on500: [],
    onThrow: "throws:Failed to fetch",
    noUser: `throws:${NO_USER}`,
    retried: true,
  },
  {
    name: "getSessionHistory",
    call: (a) => a.getSessionHistory("7"),
    on500: [],
    onThrow: "throws:Failed to fetch",
    noUser: `throws:${NO_USER}`,
    retried: true,
  },
  {
    name: "searchGlobal",
    call: (a) => a.searchGlobal("angebot"),
    on500: "throws:HTTP 500",
    onThrow: "throws:Failed to fetch",
    noUser: `throws:${NO_USER}`,
  },
  {
    name: "fetchMails",
    call: (a) => a.fetchMails(),
    on500: { mails: [], total: 0, has_more: false, failed: true },
    onThrow: { mails: [], total: 0, has_more: false, failed: true },
    noUser: { mails: [], total: 0, has_more: false, failed: true },
    retried: true,
  },
  { name: "fetchInbox", call: (a) => a.fetchInbox(), on500: null, onThrow: null, noUser: null, retried: true },
  {
    name: "fetchMailUnreadCount",
    call: (a) => a.fetchMailUnreadCount(),
    on500: null,
    onThrow: null,
    noUser: null,
    retried: true,
  },
  {
    name: "fetchMailFolders",
    call: (a) => a.fetchMailFolders(),
    on500: "throws:HTTP 500",
    onThrow: "throws:Failed to fetch",
    noUser: `throws:${NO_USER}`,
    retried: true,
  },
  {
    name: "fetchDroppedFiles",
    call: (a) => a.fetchDroppedFiles(),
    on500: "throws:HTTP 500",
    onThrow: "throws:Failed to fetch",
    noUser: `throws:${NO_USER}`,
    retried: true,
  },
  { name: "markMailRead", call: (a) => a.markMailRead("g"), on500: false, onThrow: false, noUser: false },
  { name: "archiveMail", call: (a) => a.archiveMail("g"), on500: false, onThrow: false, noUser: false },
  {
    name: "sendMail",
    call: (a) => a.sendMail({ mode: "new", body: "x" }),
    on500: { ok: false, error: "HTTP 500: kaputt" },
    onThrow: { ok: false, error: "Failed to fetch" },
    noUser: { ok: false, error: NO_USER },
  },
  {
    name: "saveMailSignature",
    call: (a) => a.saveMailSignature({ html: "", onNew: true, onReply: true }),
    on500: { ok: false, error: 'HTTP 500: {"detail":"kaputt"}' },
    onThrow: { ok: false, error: "Failed to fetch" },
    noUser: { ok: false, error: NO_USER },
  },
  {
    name: "getMailSignature",
    call: (a) => a.getMailSignature(),
    on500: { html: "", on_new: true, on_reply: true },
    onThrow: { html: "", on_new: true, on_reply: true },
    noUser: { html: "", on_new: true, on_reply: true },
  },
  {
    name: "deleteCalendarEvent",
    call: (a) => a.deleteCalendarEvent("e"),
    on500: { ok: false, error: "HTTP 500" },
    onThrow: { ok: false, error: "Failed to fetch" },
    noUser: { ok: false, error: NO_USER },
  },
  {
    name: "fetchCalendarConsent",
    call: (a) => a.fetchCalendarConsent(),
    on500: { ok: true },
    onThrow: { ok: true },
    noUser: { ok: true },
  },
  {
    name: "fetchCalendarRecording",
    call: (a) => a.fetchCalendarRecording(1.6),
    on500: { found: false },
    onThrow: { found: false },
    noUser: { found: false },
    retried: true,
  },
  { name: "createTodo", call: (a) => a.createTodo("x"), on500: false, onThrow: false, noUser: false },
  {
    name: "reassignTodo",
    call: (a) => a.reassignTodo(1, {}),
    on500: { ok: false },
    onThrow: { ok: false },
    noUser: { ok: false },
  },
  {
    name: "getBadgeData",
    call: (a) => a.getBadgeData(),
    on500: { projects: [], orgs: [] },
    onThrow: { projects: [], orgs: [] },
    noUser: { projects: [], orgs: [] },
  },
  { name: "getUserFacts", call: (a) => a.getUserFacts(), on500: {}, onThrow: {}, noUser: {} },
  { name: "getUserMe", call: (a) => a.getUserMe(), on500: null, onThrow: null, noUser: null },
  { name: "ladeRecap", call: (a) => a.ladeRecap(1), on500: null, onThrow: null, noUser: null },
  {
    name: "assignSpeakers",
    call: (a) => a.assignSpeakers(1, {}),
    on500: { ok: false, error: "HTTP 500" },
    onThrow: { ok: false, error: "TypeError: Failed to fetch" },
    noUser: { ok: false, error: `Error: ${NO_USER}` },
  },
  {
    name: "recapTermine",
    call: (a) => a.recapTermine(1),
    on500: { aktuell: null, kandidaten: [], ohneTermin: false },
    onThrow: { aktuell: null, kandidaten: [], ohneTermin: false },
    noUser: { aktuell: null, kandidaten: [], ohneTermin: false },
  },
  {
    name: "recapTeilen",
    call: (a) => a.recapTeilen(1, ["x"], { zusammenfassung: true, zusagen: true, transkript: false }),
    on500: { ok: false, fehler: '{"detail":"kaputt"}' },
    onThrow: { ok: false, fehler: "TypeError: Failed to fetch" },
    noUser: { ok: false, fehler: `Error: ${NO_USER}` },
  },
  {
    name: "fetchDocumentRaw",
    call: (a) => a.fetchDocumentRaw(3),
    on500: "throws:raw fetch 500",
    onThrow: "throws:Failed to fetch",
    noUser: "throws:raw fetch 500",
  },
  {
    name: "publishPage",
    call: (a) => a.publishPage(3),
    on500: "throws:publish 500",
    onThrow: "throws:Failed to fetch",
    noUser: `throws:${NO_USER}`,
  },
  { name: "fetchSourceContext", call: (a) => a.fetchSourceContext(3), on500: null, onThrow: null, noUser: null },
  {
    name: "listAccounts",
    call: (a) => a.listAccounts(),
    on500: "throws:HTTP 500",
    onThrow: "throws:Failed to fetch",
    noUser: `throws:${NO_USER}`,
    retried: true,
  },
  {
    name: "removeAccount",
    call: (a) => a.removeAccount("a"),
    on500: { ok: false, error: 'HTTP 500: {"detail":"kaputt"}' },
    onThrow: "throws:Failed to fetch",
    noUser: `throws:${NO_USER}`,
  },
  {
    name: "startConnect",
    call: (a) => a.startConnect("m365"),
    on500: { error: 'HTTP 500: {"detail":"kaputt"}' },
    onThrow: { error: "Orvix-Server nicht erreichbar: Failed to fetch" },
    noUser: { error: `Orvix-Server nicht erreichbar: ${NO_USER}` },
    retried: true,
  },
  {
    name: "pollOAuthFlow",
    call: (a) => a.pollOAuthFlow("f"),
    on500: { status: "pending" },
    onThrow: { status: "pending" },
    noUser: { status: "pending" },
  },
  {
    name: "getIngestStatus",
    call: (a) => a.getIngestStatus(),
    on500: { running: false, ever_started: false, failed: true },
    onThrow: "throws:Failed to fetch",
    noUser: `throws:${NO_USER}`,
    retried: true,
  },
  {
    name: "getSyncStatusAll",
    call: (a) => a.getSyncStatusAll(),
    on500: { active: [], recent: [], failed: true },
    onThrow: { active: [], recent: [], failed: true },
    noUser: { active: [], recent: [], failed: true },
  },
  {
    name: "getOnboardingStatus",
    call: (a) => a.getOnboardingStatus("a@x.de"),
    on500: null,
    onThrow: null,
    noUser: null,
  },
  { name: "getHealth", call: (a) => a.getHealth(), on500: "degraded", onThrow: "down", noUser: "ok" },
];

async function outcome(p: Promise<unknown>) {
  try {
    return await p;
  } catch (e) {
    return "throws:" + (e as Error).message;
  }
}

describe("failure styles", () => {
  it.each(rows)("$name", async (row) => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const api = await loadApi();
    signIn();
    const settle = async (p: Promise<unknown>) => {
      const r = outcome(p);
      await vi.runAllTimersAsync();
      return r;
    };
    let f = fakeFetch(() => jsonRes(500, { detail: "kaputt" }));
    expect(await settle(row.call(api))).toEqual(row.on500);
    expect(f.requests.length).toBe(row.retried ? (row.name === "getIngestStatus" ? 3 : 5) : 1);

    fakeFetch(networkDown);
    expect(await settle(row.call(api))).toEqual(row.onThrow);

    localStorage.clear();
    f = fakeFetch(() => jsonRes(row.name === "getHealth" ? 200 : 500, {}));
    expect(await settle(row.call(api))).toEqual(row.noUser);
    // Operations with the service-key headers or none still ask the server.
    const needsUser = !["fetchDocumentRaw", "fetchSourceContext", "getHealth"].includes(row.name);
    if (needsUser) expect(f.requests).toHaveLength(0);
  });
});

describe("requests", () => {
  it("fetchMails without arguments asks for limit 50, offset 0, the inbox", async () => {
    const api = await loadApi();
    signIn();
    const { requests } = fakeFetch(() => jsonRes(200, { mails: [], total: 0, has_more: false }));
    await api.fetchMails();
    expect(requests[0].url).toBe("https://kb.test/mails?limit=50&offset=0&folder=inbox");
    expect(requests[0].headers).toEqual({ Authorization: "Bearer tok-1", "X-User-Id": "anna@example.com" });
  });

  it("short queries make no request", async () => {
    const api = await loadApi();
    signIn();
    const { requests } = fakeFetch(() => jsonRes(200, {}));
    expect(await api.searchGlobal(" a ")).toEqual({ query: " a ", mode: "keyword", groups: {} });
    expect(await api.searchMails("a")).toEqual([]);
    expect(await api.searchCalendarEvents(" b ")).toEqual([]);
    expect(requests).toHaveLength(0);
  });

  it("createCalendarEvent reports a needed re-authorisation", async () => {
    const api = await loadApi();
    signIn();
    fakeFetch(() => jsonRes(409, { detail: "needs_reauth: Kalenderrechte fehlen" }));
    expect(await api.createCalendarEvent({ title: "t", start: "s", end: "e" })).toEqual({
      ok: false,
      needsReauth: true,
      error: "HTTP 409: Kalenderrechte fehlen",
    });
  });

  it("archiveMail reads the answer's ok field", async () => {
    const api = await loadApi();
    signIn();
    fakeFetch(() => jsonRes(200, { ok: false }));
    expect(await api.archiveMail("g")).toBe(false);
    fakeFetch(() => new Response("", { status: 200 }));
    expect(await api.archiveMail("g")).toBe(true);
  });

  it("phraseClarifyAnswer falls back to the local phrasing", async () => {
    const api = await loadApi();
    signIn();
    fakeFetch(() => jsonRes(500, {}));
    expect(await api.phraseClarifyAnswer("Q", ["A", "  B  "], "")).toBe("A; B");
  });

  it("recap export names the file from the extended form first", async () => {
    expect(
      (await loadApi()).dispositionFilename(
        `attachment; filename="plain.pdf"; filename*=UTF-8''Gr%C3%BC%C3%9Fe.pdf`,
        "Recap.pdf",
      ),
    ).toBe("Grüße.pdf");
    expect((await loadApi()).dispositionFilename(`attachment; filename="plain.pdf"`, "Recap.pdf")).toBe("plain.pdf");
    expect((await loadApi()).dispositionFilename(null, "Recap.pdf")).toBe("Recap.pdf");
  });

  it("thumbnail headers are decoded and the thumb flag defaults to true", async () => {
    const api = await loadApi();
    fakeFetch(
      () =>
        new Response("img", {
          status: 200,
          headers: { "X-Doc-Filename": "Gr%C3%BC%C3%9Fe.pdf", "X-Doc-Pages": "3", "X-Doc-Snippet": "%E0%A4%A" },
        }),
    );
    const r = await api.fetchDocumentThumbnail(9);
    expect(r).toMatchObject({ filename: "Grüße.pdf", pages: 3, size: null, snippet: "%E0%A4%A", hasThumb: true });
    fakeFetch(() => new Response("img", { status: 200, headers: { "X-Doc-Has-Thumb": "0" } }));
    expect((await api.fetchDocumentThumbnail(9)).hasThumb).toBe(false);
  });

  it("getOnboardingStatus gives up after 4 s, getHealth after 3 s", async () => {
    vi.useFakeTimers();
    const api = await loadApi();
    signIn();
    fakeFetch(
      (_u, init) =>
        new Promise((_r, reject) => init.signal!.addEventListener("abort", () => reject(new Error("aborted")))),
    );
    const a = api.getOnboardingStatus("a@x.de");
    const h = api.getHealth();
    await vi.advanceTimersByTimeAsync(3000);
    expect(await h).toBe("down");
    await vi.advanceTimersByTimeAsync(1000);
    expect(await a).toBeNull();
  });

  it("the short reads' limits cover the whole answer: a body that trickles is cut off", async () => {
    // A real server on loopback that sends its headers at once and then one byte every 200 ms.
    const { createServer } = await import("node:http");
    const timers: ReturnType<typeof setInterval>[] = [];
    const srv = createServer((_req, res) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.write("{");
      timers.push(setInterval(() => res.write(" "), 200));
    });
    await new Promise<void>((r) => srv.listen(0, "127.0.0.1", () => r()));
    try {
      const port = (srv.address() as { port: number }).port;
      localStorage.setItem("orvix-server-url", `http://127.0.0.1:${port}`);
      signIn();
      const api = await loadApi();
      const [status, health] = await Promise.all([api.getOnboardingStatus("a@x.de"), api.getHealth()]);
      expect(status).toBeNull();
      expect(health).toBe("down");
    } finally {
      timers.forEach(clearInterval);
      srv.closeAllConnections();
      await new Promise((r) => srv.close(r));
    }
  }, 10_000);

  it("startConnect waits 6 s over its retries before giving up", async () => {
    vi.useFakeTimers();
    const api = await loadApi();
    signIn();
    fakeFetch(networkDown);
    const start = Date.now();
    const p = api.startConnect("m365");
    await vi.runAllTimersAsync();
    expect((await p).error).toMatch(/^Orvix-Server nicht erreichbar: /);
    expect(Date.now() - start).toBe(6000);
  });
});
