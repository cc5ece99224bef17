// Fake control-plane and knowledge servers (and a static page server that maps
// addresses like the desktop shell does), for tests and the local demo.
// Everything listens on 127.0.0.1 only.
import http from "node:http";
import { createReadStream, existsSync, readdirSync, statSync } from "node:fs";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { randomBytes } from "node:crypto";

export const SIGN_IN_CODE = "123456";
export const TOTP_CODE = "654321";

const HOST = "127.0.0.1";

function freshState() {
  const state = baseState();
  for (const mod of routeModules ?? []) mod.init?.(state);
  return state;
}

function baseState() {
  return {
    users: {
      "anna@example.com": { invited: true, totp: false, onboarding: "done" },
      "tom@example.com": { invited: true, totp: true, onboarding: "done", recovery: ["ABCD-EFGH", "JKLM-NPQR"] },
    },
    invites: { "MLX-DEMO2026": { valid: true, mode: "own", inviter_name: "Anna" }, "MLX-USED0001": { valid: false, reason: "used" } },
    preAuth: {},
    sessions: {},
    facts: {},
    accounts: {},
    uploads: {},
    classicUploads: [],
    notifyDone: [],
    clientLogs: [],
    requests: [],
    faults: [], // {method?, prefix, status, times, body?, delayMs?}
    sse: new Set(),
    resumable: true,
  };
}

function send(res, status, body, headers = {}) {
  const isText = typeof body === "string";
  res.writeHead(status, { "Content-Type": isText ? "text/plain; charset=utf-8" : "application/json", ...headers });
  res.end(isText ? body : JSON.stringify(body));
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", () => resolve(Buffer.alloc(0)));
  });
}

function json(buf) {
  try {
    return JSON.parse(buf.toString("utf8") || "{}");
  } catch {
    return {};
  }
}

function allowedOrigin(origin) {
  if (!origin) return null;
  if (origin === "marlix://localhost") return origin;
  if (/^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(origin)) return origin;
  return null;
}

function withCors(req, res) {
  const origin = allowedOrigin(req.headers.origin);
  if (origin) {
    res.setHeader("Access-Control-Allow-Origin", origin);
    res.setHeader("Vary", "Origin");
    res.setHeader("Access-Control-Allow-Credentials", "true");
    res.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type, X-User-Id, Content-Range");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, OPTIONS");
    res.setHeader(
      "Access-Control-Expose-Headers",
      "Content-Disposition, X-Upload-Offset, X-Doc-Filename, X-Doc-Pages, X-Doc-Size, X-Doc-Snippet, X-Doc-Has-Thumb",
    );
  }
}

/** Applies an injected fault (status, slow answer) when one matches. */
async function fault(state, which, req, res) {
  const url = new URL(req.url, "http://x");
  const f = state.faults.find(
    (x) => (x.server ?? which) === which && (!x.method || x.method === req.method) && url.pathname.startsWith(x.prefix) && x.times !== 0,
  );
  if (!f) return false;
  if (f.times > 0) f.times -= 1;
  if (f.delayMs) await new Promise((r) => setTimeout(r, f.delayMs));
  if (f.status) {
    send(res, f.status, f.body ?? { detail: `HTTP ${f.status}` });
    return true;
  }
  return false;
}

function userOf(state, req) {
  return (req.headers["x-user-id"] || "").toString().trim().toLowerCase();
}

function bearer(req) {
  const h = (req.headers.authorization || "").toString();
  return h.startsWith("Bearer ") ? h.slice(7) : null;
}

// ---- control plane ----------------------------------------------------------------

function controlPlane(state, urls) {
  return async (req, res) => {
    withCors(req, res);
    if (req.method === "OPTIONS") return send(res, 204, "");
    const url = new URL(req.url, "http://x");
    const body = await readBody(req);
    state.requests.push({ server: "control", method: req.method, path: url.pathname, headers: req.headers, body: body.toString("utf8") });
    if (await fault(state, "control", req, res)) return;
    const b = json(body);
    const p = url.pathname;
    const sessionUser = () => state.sessions[bearer(req) ?? ""] ?? null;

    if (req.method === "POST" && p === "/auth/send-code") {
      const email = String(b.email ?? "").trim().toLowerCase();
      if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(email)) return send(res, 400, { detail: "invalid_email" });
      const u = state.users[email];
      if (!u) {
        const inv = b.invite_code && state.invites[b.invite_code];
        if (!inv || !inv.valid) return send(res, 403, { detail: b.invite_code ? "invalid_invite_code" : "not_invited" });
        state.users[email] = { invited: true, totp: false, onboarding: "pending_sync", newUser: true };
      }
      return send(res, 200, { sent: true });
    }
    if (req.method === "POST" && p === "/auth/verify-code") {
      const email = String(b.email ?? "").trim().toLowerCase();
      const u = state.users[email];
      if (!u) return send(res, 403, { detail: "not_invited" });
      if (String(b.code) !== SIGN_IN_CODE) return send(res, 400, { detail: { error: "wrong_code" } });
      if (u.totp) {
        const pre = "pre-" + randomBytes(8).toString("hex");
        state.preAuth[pre] = email;
        return send(res, 200, { totp_required: true, pre_auth_token: pre });
      }
      return send(res, 200, signInAnswer(state, urls, email));
    }
    if (req.method === "POST" && p === "/auth/verify-totp") {
      const email = state.preAuth[b.pre_auth_token];
      if (!email) return send(res, 401, { detail: "expired" });
      const u = state.users[email];
      const code = String(b.code ?? "");
      const ri = (u.recovery ?? []).indexOf(code);
      if (code !== TOTP_CODE && ri < 0) return send(res, 400, { detail: "invalid_code" });
      if (ri >= 0) u.recovery.splice(ri, 1);
      delete state.preAuth[b.pre_auth_token];
      return send(res, 200, signInAnswer(state, urls, email));
    }
    if (req.method === "POST" && p === "/invites/validate-code") {
      const inv = state.invites[String(b.code ?? "").trim()];
      if (!inv) return send(res, 200, { valid: false, reason: "unknown" });
      return send(res, 200, inv);
    }
    const who = sessionUser();
    if (p.startsWith("/auth/totp") || p.startsWith("/me/") || p.startsWith("/workspaces/")) {
      if (!who) return send(res, 401, { detail: "unauthorized" });
    }
    const u = who ? state.users[who] : null;
    if (req.method === "GET" && p === "/auth/totp/status") {
      return send(res, 200, { enabled: Boolean(u.totp), enrolled_at: u.totp ? "2026-01-01T00:00:00Z" : null, recovery_remaining: (u.recovery ?? []).length });
    }
    if (req.method === "POST" && p === "/auth/totp/enroll") {
      return send(res, 200, { secret: "JBSWY3DPEHPK3PXP", otpauth_uri: `otpauth://totp/marlix:${who}?secret=JBSWY3DPEHPK3PXP`, recovery_codes: ["ABCD-EFGH", "JKLM-NPQR"] });
    }
    if (req.method === "POST" && (p === "/auth/totp/enable" || p === "/auth/totp/disable")) {
      if (String(b.code) !== TOTP_CODE) return send(res, 400, { detail: "invalid_code" });
      u.totp = p.endsWith("enable");
      if (u.totp) u.recovery = ["ABCD-EFGH", "JKLM-NPQR"];
      return send(res, 200, { ok: true });
    }
    if (req.method === "GET" && p === "/me/invites") {
      u.codes ??= [
        { code: "MLX-DEMO2026", status: "unused", mode: "own", consumed_by: null },
        { code: "MLX-USED0001", status: "redeemed", mode: "workspace", consumed_by: "lena@example.com" },
      ];
      const unused = u.codes.filter((c) => c.status === "unused").length;
      return send(res, 200, { codes: u.codes, total: u.codes.length, unused, unlimited: Boolean(u.unlimitedInvites) });
    }
    if (req.method === "POST" && p === "/me/invites") {
      const code = "MLX-" + randomBytes(4).toString("hex").toUpperCase();
      u.codes ??= [];
      u.codes.push({ code, status: "unused", mode: "own", consumed_by: null });
      state.invites[code] = { valid: true, mode: "own", inviter_name: who };
      return send(res, 200, { code });
    }
    if (req.method === "PATCH" && p.startsWith("/me/invites/")) {
      const code = decodeURIComponent(p.slice("/me/invites/".length));
      const c = (u.codes ?? []).find((x) => x.code === code);
      if (!c) return send(res, 404, { detail: "not_found" });
      if (!String(req.headers["content-type"] ?? "").startsWith("application/json")) return send(res, 415, { detail: "json expected" });
      if (b.mode !== "own" && b.mode !== "workspace") return send(res, 400, { detail: "invalid_mode" });
      c.mode = b.mode;
      return send(res, 200, { ok: true });
    }
    const m = /^\/workspaces\/([^/]+)\/members$/.exec(p);
    if (req.method === "GET" && m) {
      const members = Object.keys(state.users).map((email) => ({ email, display_name: email.split("@")[0], last_seen_at: state.users[email].lastSeenAt ?? null, is_self: email === who }));
      return send(res, 200, { members, count: members.length });
    }
    return send(res, 404, { detail: "not_found" });
  };
}

function signInAnswer(state, urls, email) {
  const token = "tok-" + randomBytes(12).toString("hex");
  state.sessions[token] = email;
  return { token, resolve: { server_base_url: urls.knowledge + "/", workspace_id: "ws-demo" } };
}


// ---- route modules ------------------------------------------------------------------
// Each file in routes/ serves one area of the knowledge server:
//   export default { init?(state), routes: [{ method, path: "/x" | /^\/x\/(\d+)$/, handle(ctx) }] }
// ctx: { req, res, state, url, p, q, body (Buffer), b (parsed JSON), user, match, send, sseFrame }.
// A module's routes are tried before the built-in ones, in file-name order; a route without
// `public: true` answers 401 when the request names no user (X-User-Id).
const routesDir = join(dirname(fileURLToPath(import.meta.url)), "routes");
let routeModules = null;
async function loadRouteModules() {
  if (routeModules) return routeModules;
  routeModules = [];
  if (existsSync(routesDir)) {
    for (const f of readdirSync(routesDir).filter((n) => n.endsWith(".mjs")).sort()) {
      routeModules.push((await import(pathToFileURL(join(routesDir, f)).href)).default);
    }
  }
  return routeModules;
}

function matchRoute(mods, method, p) {
  for (const mod of mods) {
    for (const r of mod.routes ?? []) {
      if (r.method && r.method !== method) continue;
      const m = typeof r.path === "string" ? (r.path === p ? [p] : null) : r.path.exec(p);
      if (m) return { route: r, match: m };
    }
  }
  return null;
}

// ---- knowledge server --------------------------------------------------------------

const SAMPLE = {
  mails: [
    { graph_id: "m1", subject: "Angebot Q3", sender_name: "Jana Berg", sender_email: "jana@kunde.de", received_at: "2026-12-15T09:12:00Z", unread: true, preview: "Hier das aktualisierte Angebot …" },
    { graph_id: "m2", subject: "Termin nächste Woche", sender_name: "Tom Weiß", sender_email: "tom@example.com", received_at: "2026-12-14T16:40:00Z", unread: false, preview: "Passt dir Dienstag?" },
  ],
  events: [{ id: "e1", title: "Jour fixe", start: "2026-12-16T09:00:00Z", end: "2026-12-16T09:30:00Z", attendees: ["anna@example.com"], online_meeting_url: "https://teams.microsoft.com/l/meetup-join/1" }],
  todos: [{ id: 1, text: "Angebot prüfen", status: "open", deadline_iso: null, badge: null }],
  recordings: [{ doc_id: 42, title: "Kundengespräch", ts: 1765875600, duration_seconds: 1830 }],
};

function sseFrame(event, data) {
  return `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
}

function knowledge(state) {
  return async (req, res) => {
    withCors(req, res);
    if (req.method === "OPTIONS") return send(res, 204, "");
    const url = new URL(req.url, "http://x");
    const p = url.pathname;
    const q = url.searchParams;
    const isUpload = p.startsWith("/recording/upload");
    const body = await readBody(req);
    state.requests.push({
      server: "knowledge",
      method: req.method,
      path: p,
      query: Object.fromEntries(q),
      headers: req.headers,
      body: isUpload ? `<${body.length} bytes>` : body.toString("utf8"),
    });
    if (await fault(state, "knowledge", req, res)) return;
    const b = json(body);
    const user = userOf(state, req);
    const hit = matchRoute(routeModules ?? [], req.method, p);
    if (hit && !hit.route.public && !user) return send(res, 401, { detail: "missing user" });
    if (hit) return hit.route.handle({ req, res, state, url, p, q, body, b, user, match: hit.match, send, sseFrame });

    if (p === "/healthz") return send(res, 200, "ok");

    if (p === "/notifications/stream") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache", Connection: "keep-alive" });
      res.write("retry: 2000\n\n");
      const client = { user: q.get("user_id"), token: q.get("token"), res };
      state.sse.add(client);
      res.on("close", () => state.sse.delete(client));
      return;
    }

    const onboard = /^\/onboard\/([^/]+)\/status$/.exec(p);
    if (onboard) {
      const email = decodeURIComponent(onboard[1]).toLowerCase();
      const u = state.users[email];
      if (!u) return send(res, 404, { detail: "not_found" });
      return send(res, 200, { onboarding_state: u.onboarding });
    }

    if (!user) return send(res, 401, { detail: "missing user" });

    if (p === "/user/facts") {
      state.facts[user] ??= {};
      if (req.method === "POST") {
        Object.assign(state.facts[user], b.facts ?? {});
        return send(res, 200, { ok: true });
      }
      return send(res, 200, { facts: state.facts[user] });
    }
    if (p === "/users/me") return send(res, 200, { email: user, display_name: user.split("@")[0] });
    if (p === "/accounts" && req.method === "GET") return send(res, 200, { accounts: state.accounts[user] ?? [] });
    if (p.startsWith("/accounts/") && req.method === "DELETE") {
      const id = p.slice("/accounts/".length);
      state.accounts[user] = (state.accounts[user] ?? []).filter((a) => a.id !== id);
      return send(res, 200, { ok: true });
    }
    const connect = /^\/connect\/([^/]+)\/start$/.exec(p);
    if (connect) {
      const kind = connect[1];
      // The demo connects at once: the account appears and the OAuth address is a local page.
      state.accounts[user] ??= [];
      if (!state.accounts[user].some((a) => a.kind === kind)) state.accounts[user].push({ id: `${kind}-1`, kind, email: user, status: "active" });
      const u = state.users[user];
      if (u && u.onboarding === "pending_sync") u.onboarding = "syncing";
      return send(res, 200, { auth_url: `http://${HOST}:${req.socket.localPort}/oauth/done?kind=${kind}`, state_token: "st-1" });
    }
    if (p === "/oauth/done") return send(res, 200, "Verbunden. Du kannst dieses Fenster schließen.");
    if (p.startsWith("/connect/oauth/poll/")) return send(res, 200, { status: "completed" });
    if (p === "/sync/status") {
      const u = state.users[user];
      const active = u && u.onboarding === "syncing" ? [{ account_id: "m365-1", kind: "m365", phase: "mail", finished: false, messages_added: 120, files_added: 4, pages_added: 0, records_added: 0, current_module: "Outlook" }] : [];
      return send(res, 200, { active, recent: [] });
    }
    if (p === "/ingest/status") return send(res, 200, { running: false, ever_started: true });
    if (p === "/onboarding/notify-done") {
      state.notifyDone.push(user);
      return send(res, 200, { ok: true });
    }
    if (p === "/workspace/members") return send(res, 200, { members: [{ user_id: user, email: user, display_name: user, last_seen_at: null, onboarding_state: "done", is_self: true }], count: 1 });
    if (p === "/history") return send(res, 200, { sessions: [{ id: 7, user_id: user, ended_at: "2026-12-15T10:00:00Z", turn_count: 2 }] });
    if (p.startsWith("/history/")) return send(res, 200, { turns: [{ role: "user", content: "Hallo" }, { role: "assistant", content: "Hallo! Wie kann ich helfen?" }] });
    if (p === "/search/global") return send(res, 200, { query: q.get("q"), mode: q.get("mode"), groups: { mail: SAMPLE.mails.slice(0, 1) } });
    if (p === "/search/chat-context") return send(res, 200, { turns: [] });
    if (p === "/files/dropped") return send(res, 200, { files: [] });
    if (p === "/calendar/briefing") return send(res, 200, { event_id: b.event_id, summary: "Kurzes Briefing." });
    if (p === "/recordings") return send(res, 200, { recordings: SAMPLE.recordings });
    if (p === "/audio/sign") return send(res, 200, { url: null });
    if (p === "/recording/recap") return send(res, 200, { recap: { kern: "Kunde will Angebot bis Freitag.", punkte: ["Preis", "Termin"], meineAufgaben: [], fremdeAufgaben: [], beitraege: [] } });
    if (p === "/recording/notes") return send(res, 200, { ok: true });
    if (p === "/client-log") {
      state.clientLogs.push(b);
      return send(res, 200, { ok: true });
    }
    if (p === "/chat/stream") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      res.write(sseFrame("status", { phase: "search" }));
      for (const w of ["Hallo", "! ", "Das ", "ist ", "eine ", "Demo-Antwort."]) res.write(sseFrame("token", { delta: w }));
      res.write(sseFrame("sources", { sources: [] }));
      res.end(sseFrame("done", { session_id: 7, answer: "Hallo! Das ist eine Demo-Antwort.", query_log_id: 1, confidence: 0.9, replace_content: false }));
      return;
    }

    // Recording upload: resumable block protocol and the classic multipart request.
    if (p === "/recording/upload/init" && req.method === "POST") {
      if (!state.resumable) return send(res, 404, { detail: "not_found" });
      const id = "up-" + randomBytes(8).toString("hex");
      state.uploads[id] = { user, fields: b.fields ?? {}, sizes: b.sizes ?? {}, received: Object.fromEntries(Object.keys(b.sizes ?? {}).map((k) => [k, 0])), complete: false };
      return send(res, 200, { upload_id: id });
    }
    const up = /^\/recording\/upload\/([^/]+)(?:\/([^/]+))?$/.exec(p);
    if (up && state.resumable) {
      const s = state.uploads[up[1]];
      if (!s) return send(res, 404, { detail: "unknown upload" });
      if (req.method === "GET" && !up[2]) return send(res, 200, { upload_id: up[1], received: s.received });
      if (req.method === "POST" && up[2] === "complete") {
        s.complete = true;
        return send(res, 200, { transcript: "Demo-Transkript", markdown_path: `recordings/${up[1]}.md`, audio_path: `recordings/${up[1]}.wav`, ingest_triggered: true });
      }
      if (req.method === "PATCH" && up[2]) {
        const track = up[2];
        const range = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(String(req.headers["content-range"] ?? ""));
        if (!range) return send(res, 400, { detail: "bad range" });
        const first = Number(range[1]);
        const have = s.received[track] ?? 0;
        if (first !== have) return send(res, 409, { detail: "offset" }, { "X-Upload-Offset": String(have) });
        s.received[track] = have + body.length;
        return send(res, 200, { received: s.received[track] });
      }
    }
    if (p === "/recording/upload" && req.method === "POST") {
      state.classicUploads.push({ user, bytes: body.length });
      return send(res, 200, { transcript: "Demo-Transkript", markdown_path: "recordings/classic.md", audio_path: "recordings/classic.wav", ingest_triggered: true });
    }
    return send(res, 404, { detail: "not_found" });
  };
}

// ---- page server --------------------------------------------------------------------------

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".otf": "font/otf",
  ".ttf": "font/ttf",
  ".wasm": "application/wasm",
  ".txt": "text/plain; charset=utf-8",
};

/** Maps a request path to a file of the export the way the desktop shell does. */
export function resolveAsset(dir, rawPath) {
  let path = rawPath.split("?")[0].replace(/\/$/, "");
  try {
    path = decodeURIComponent(path);
  } catch {
    /* keep it */
  }
  if (path === "") path = "/index.html";
  const isFile = (k) => {
    const f = normalize(join(dir, k));
    return f.startsWith(normalize(dir)) && existsSync(f) && statSync(f).isFile() ? f : null;
  };
  return isFile(path) ?? isFile(path + ".html") ?? isFile(path + "/index.html") ?? isFile("/index.html");
}

function pages(dir) {
  return (req, res) => {
    const url = new URL(req.url, "http://x");
    const file = resolveAsset(dir, url.pathname);
    if (!file) return send(res, 404, "not found");
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" });
    createReadStream(file).pipe(res);
  };
}

// ---- start and control --------------------------------------------------------------------

function listen(handler, port) {
  return new Promise((resolve, reject) => {
    const srv = http.createServer((req, res) => {
      Promise.resolve(handler(req, res)).catch((e) => {
        try {
          send(res, 500, { detail: String(e) });
        } catch {
          /* closed */
        }
      });
    });
    srv.on("error", reject);
    srv.listen(port ?? 0, HOST, () => resolve(srv));
  });
}

export async function startFakeServers({ knowledgePort = 0, controlPort = 0, pagesPort = null, pagesDir = null } = {}) {
  await loadRouteModules();
  const state = freshState();
  const urls = {};
  const kSrv = await listen(knowledge(state), knowledgePort);
  urls.knowledge = `http://${HOST}:${kSrv.address().port}`;

  const cSrv = await listen(controlPlane(state, urls), controlPort);
  urls.control = `http://${HOST}:${cSrv.address().port}`;
  const servers = [kSrv, cSrv];
  if (pagesDir) {
    const pSrv = await listen(pages(pagesDir), pagesPort ?? 0);
    urls.pages = `http://${HOST}:${pSrv.address().port}`;
    servers.push(pSrv);
  }

  const api = {
    urls,
    state,
    /** Next `times` requests under `prefix` answer `status` (or wait `delayMs`). */
    fault(f) {
      state.faults.push({ times: 1, ...f });
    },
    notify(userId, notification) {
      for (const c of state.sse) {
        if (c.user === userId) c.res.write(sseFrame("notification", notification));
      }
    },
    reset() {
      for (const c of state.sse) c.res.end();
      const fresh = freshState();
      for (const k of Object.keys(state)) delete state[k];
      Object.assign(state, fresh);
    },
    requests(filter = {}) {
      return state.requests.filter((r) => Object.entries(filter).every(([k, v]) => r[k] === v));
    },
    async close() {
      for (const c of state.sse) c.res.end();
      await Promise.all(servers.map((s) => new Promise((r) => (s.closeAllConnections?.(), s.close(() => r())))));
    },
  };
  return api;
}

/** Reads the page export folder relative to the web project. */
export function exportDir(webDir) {
  const d = join(webDir, "out");
  if (!existsSync(join(d, "index.html"))) throw new Error(`no export in ${d}; run npm run build`);
  return d;
}

