// Fake control-plane and knowledge servers (and a static page server that maps
// addresses like the desktop shell does), for tests and the local demo.
// Everything listens on 127.0.0.1 only.
import http from "node:http";
import { createReadStream, existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, extname, join, normalize, relative, sep } from "node:path";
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
    invites: {
      "MLX-DEMO2026": { valid: true, mode: "own", inviter_name: "Anna" },
      "MLX-USED0001": { valid: false, reason: "used" },
    },
    preAuth: {},
    sessions: {},
    facts: {},
    accounts: {},
    uploads: {},
    classicUploads: [],
    notifyDone: [],
    clientLogs: [],
    requests: [],
    faults: [], // {method?, prefix, status, times, skip?, body?, delayMs?}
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
    (x) =>
      (x.server ?? which) === which &&
      (!x.method || x.method === req.method) &&
      url.pathname.startsWith(x.prefix) &&
      x.times !== 0,
  );
  if (!f) return false;
  // The first `skip` matching requests pass untouched: a fault that strikes halfway.
  if (f.skip > 0) {
    f.skip -= 1;
    return false;
  }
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

const text = (v) => typeof v === "string";
const optionalText = (v) => v === undefined || text(v);

/** The control plane's routes with the body each expects (a check answering the problem, or null). */
const CONTROL_ROUTES = [
  {
    method: "POST",
    path: /^\/auth\/send-code$/,
    body: (b) => (text(b.email) && optionalText(b.invite_code) ? null : "email expected"),
  },
  {
    method: "POST",
    path: /^\/auth\/verify-code$/,
    body: (b) =>
      text(b.email) && text(b.code) && /^\d{6}$/.test(b.code) && optionalText(b.invite_code)
        ? null
        : "email and a 6-digit code expected",
  },
  {
    method: "POST",
    path: /^\/auth\/verify-totp$/,
    body: (b) => (text(b.pre_auth_token) && text(b.code) ? null : "pre_auth_token and code expected"),
  },
  { method: "POST", path: /^\/invites\/validate-code$/, body: (b) => (text(b.code) ? null : "code expected") },
  { method: "GET", path: /^\/auth\/totp\/status$/ },
  { method: "POST", path: /^\/auth\/totp\/enroll$/ },
  { method: "POST", path: /^\/auth\/totp\/(enable|disable)$/, body: (b) => (text(b.code) ? null : "code expected") },
  { method: "GET", path: /^\/me\/invites$/ },
  { method: "POST", path: /^\/me\/invites$/ },
  { method: "PATCH", path: /^\/me\/invites\/[^/]+$/, body: (b) => (text(b.mode) ? null : "mode expected") },
  { method: "GET", path: /^\/workspaces\/[^/]+\/members$/ },
];

function jsonObject(buf) {
  try {
    const v = JSON.parse(buf.toString("utf8"));
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

function controlPlane(state, urls) {
  return async (req, res) => {
    withCors(req, res);
    if (req.method === "OPTIONS") return send(res, 204, "");
    const url = new URL(req.url, "http://x");
    const body = await readBody(req);
    state.requests.push({
      server: "control",
      method: req.method,
      path: url.pathname,
      headers: req.headers,
      body: body.toString("utf8"),
    });
    if (await fault(state, "control", req, res)) return;
    const p = url.pathname;
    const sessionUser = () => state.sessions[bearer(req) ?? ""] ?? null;
    const route = CONTROL_ROUTES.find((r) => r.method === req.method && r.path.test(p));
    if (!route) return send(res, 404, { detail: "not_found" });
    // The body is checked as the real server does: JSON of the expected fields, or none at all.
    let b = {};
    if (route.body) {
      if (!/^application\/json\b/i.test(String(req.headers["content-type"] ?? "")))
        return send(res, 415, { detail: "Content-Type application/json expected" });
      const parsed = jsonObject(body);
      if (!parsed) return send(res, 400, { detail: "invalid JSON" });
      const problem = route.body(parsed);
      if (problem) return send(res, 422, { detail: problem });
      b = parsed;
    } else if (body.length > 0) return send(res, 400, { detail: "no body expected" });

    if (req.method === "POST" && p === "/auth/send-code") {
      const email = String(b.email ?? "")
        .trim()
        .toLowerCase();
      if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(email)) return send(res, 400, { detail: "invalid_email" });
      const u = state.users[email];
      if (!u) {
        const inv = b.invite_code && state.invites[b.invite_code];
        if (!inv || !inv.valid)
          return send(res, 403, { detail: b.invite_code ? "invalid_invite_code" : "not_invited" });
        state.users[email] = { invited: true, totp: false, onboarding: "pending_sync", newUser: true };
      }
      return send(res, 200, { sent: true });
    }
    if (req.method === "POST" && p === "/auth/verify-code") {
      const email = String(b.email ?? "")
        .trim()
        .toLowerCase();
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
      return send(res, 200, {
        enabled: Boolean(u.totp),
        enrolled_at: u.totp ? "2026-01-01T00:00:00Z" : null,
        recovery_remaining: (u.recovery ?? []).length,
      });
    }
    if (req.method === "POST" && p === "/auth/totp/enroll") {
      return send(res, 200, {
        secret: "JBSWY3DPEHPK3PXP",
        otpauth_uri: `otpauth://totp/marlix:${who}?secret=JBSWY3DPEHPK3PXP`,
        recovery_codes: ["ABCD-EFGH", "JKLM-NPQR"],
      });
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
      if (!String(req.headers["content-type"] ?? "").startsWith("application/json"))
        return send(res, 415, { detail: "json expected" });
      if (b.mode !== "own" && b.mode !== "workspace") return send(res, 400, { detail: "invalid_mode" });
      c.mode = b.mode;
      return send(res, 200, { ok: true });
    }
    const m = /^\/workspaces\/([^/]+)\/members$/.exec(p);
    if (req.method === "GET" && m) {
      const members = Object.keys(state.users).map((email) => ({
        email,
        display_name: email.split("@")[0],
        last_seen_at: state.users[email].lastSeenAt ?? null,
        is_self: email === who,
      }));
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
// `public: true` answers 401 when the request names no user (X-User-Id), except the service-key
// operations below, which need only the bearer.
const routesDir = join(dirname(fileURLToPath(import.meta.url)), "routes");
let routeModules = null;
async function loadRouteModules() {
  if (routeModules) return routeModules;
  routeModules = [];
  if (existsSync(routesDir)) {
    for (const f of readdirSync(routesDir)
      .filter((n) => n.endsWith(".mjs"))
      .sort()) {
      routeModules.push((await import(pathToFileURL(join(routesDir, f)).href)).default);
    }
  }
  return routeModules;
}

// The operations that send the service key name the user only when one is stored: documents,
// thumbnails, source context, external images, calendar search and voice transcription.
const SERVICE_KEY_PATHS = [
  /^\/documents\/\d+\/(raw|sheet|original|thumbnail|context)$/,
  /^\/graph-image$/,
  /^\/calendar\/search$/,
  /^\/transcribe-voice$/,
];
// The operations the client sends with the service key (and never with a session token): these,
// the onboarding's completion notice. With a key configured (state.serviceKey), the server
// refuses them, as the real one does, unless the bearer is exactly that key: an empty or another
// key answers 401. Without one (a build that carries no key, the local demo) any bearer passes.
const SERVICE_KEY_ONLY = [...SERVICE_KEY_PATHS, /^\/onboarding\/notify-done$/];

function serviceKeyRefused(state, req, p) {
  if (typeof state.serviceKey !== "string" || !SERVICE_KEY_ONLY.some((re) => re.test(p))) return false;
  const given = bearer(req);
  return given === null || given.trim() === "" || given !== state.serviceKey;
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
    if (serviceKeyRefused(state, req, p)) return send(res, 401, { detail: "invalid service key" });
    const b = json(body);
    const user = userOf(state, req);
    const hit = matchRoute(routeModules ?? [], req.method, p);
    if (hit && !hit.route.public && !user && !(SERVICE_KEY_PATHS.some((re) => re.test(p)) && bearer(req) !== null)) {
      return send(res, 401, { detail: "missing user" });
    }
    if (hit) return hit.route.handle({ req, res, state, url, p, q, body, b, user, match: hit.match, send, sseFrame });

    // Every other area of the server is a route module (routes/*.mjs); what is left here is
    // the recording upload, in both protocols.
    if (!user) return send(res, 401, { detail: "missing user" });

    // Recording upload: resumable block protocol and the classic multipart request.
    if (p === "/recording/upload/init" && req.method === "POST") {
      if (!state.resumable) return send(res, 404, { detail: "not_found" });
      const id = "up-" + randomBytes(8).toString("hex");
      state.uploads[id] = {
        user,
        fields: b.fields ?? {},
        sizes: b.sizes ?? {},
        received: Object.fromEntries(Object.keys(b.sizes ?? {}).map((k) => [k, 0])),
        complete: false,
      };
      return send(res, 200, { upload_id: id });
    }
    const up = /^\/recording\/upload\/([^/]+)(?:\/([^/]+))?$/.exec(p);
    if (up && state.resumable) {
      const s = state.uploads[up[1]];
      if (!s) return send(res, 404, { detail: "unknown upload" });
      if (req.method === "GET" && !up[2]) return send(res, 200, { upload_id: up[1], received: s.received });
      if (req.method === "POST" && up[2] === "complete") {
        s.complete = true;
        return send(res, 200, {
          transcript: "Demo-Transkript",
          markdown_path: `recordings/${up[1]}.md`,
          audio_path: `recordings/${up[1]}.wav`,
          ingest_triggered: true,
        });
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
      return send(res, 200, {
        transcript: "Demo-Transkript",
        markdown_path: "recordings/classic.md",
        audio_path: "recordings/classic.wav",
        ingest_triggered: true,
      });
    }
    return send(res, 404, { detail: "not_found" });
  };
}

// ---- tracker --------------------------------------------------------------------------------

// Stands for a third party that mails point at (tracking pixels, remote styles and media): it
// records every request, so a test can tell whether opening a mail reached it.
const PIXEL = Buffer.from("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", "base64");

function tracker(state) {
  return (req, res) => {
    const url = new URL(req.url, "http://x");
    state.requests.push({
      server: "tracker",
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body: "",
    });
    if (/\.(gif|png)$/.test(url.pathname)) {
      res.writeHead(200, { "Content-Type": "image/gif", "Cache-Control": "no-store" });
      return res.end(PIXEL);
    }
    send(res, 404, { detail: "not_found" });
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

/** The policy the desktop shell sends with a page of the export (its policy file, read as the shell reads it). */
export function contentSecurityPolicy(dir, file) {
  const key = "/" + relative(dir, file).split(sep).join("/");
  try {
    const policy = JSON.parse(readFileSync(join(dir, "content-security-policy.json"), "utf8"));
    const own = policy?.frames?.[key];
    if (typeof own === "string") return own;
    if (typeof policy?.page === "string") return policy.page;
  } catch {
    /* the fallback below */
  }
  return "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

function pages(dir) {
  return (req, res) => {
    const url = new URL(req.url, "http://x");
    const file = resolveAsset(dir, url.pathname);
    if (!file) return send(res, 404, "not found");
    const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" };
    if (extname(file) === ".html") headers["Content-Security-Policy"] = contentSecurityPolicy(dir, file);
    res.writeHead(200, headers);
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

export async function startFakeServers({
  knowledgePort = 0,
  controlPort = 0,
  pagesPort = null,
  pagesDir = null,
  serviceKey = null,
} = {}) {
  await loadRouteModules();
  const state = freshState();
  state.serviceKey = serviceKey;
  const urls = {};
  const kSrv = await listen(knowledge(state), knowledgePort);
  urls.knowledge = `http://${HOST}:${kSrv.address().port}`;

  const cSrv = await listen(controlPlane(state, urls), controlPort);
  urls.control = `http://${HOST}:${cSrv.address().port}`;
  const tSrv = await listen(tracker(state), 0);
  urls.tracker = `http://${HOST}:${tSrv.address().port}`;
  state.trackerUrl = urls.tracker;
  const servers = [kSrv, cSrv, tSrv];
  if (pagesDir) {
    const pSrv = await listen(pages(pagesDir), pagesPort ?? 0);
    urls.pages = `http://${HOST}:${pSrv.address().port}`;
    servers.push(pSrv);
  }

  const api = {
    urls,
    state,
    /** Next `times` requests under `prefix` (after the first `skip`) answer `status` (or wait `delayMs`); `times: -1` until `recover`. */
    fault(f) {
      state.faults.push({ times: 1, ...f });
    },
    /** Ends the injected faults (of one prefix, or all): the server answers normally again. */
    recover(prefix) {
      state.faults = state.faults.filter((f) => prefix !== undefined && f.prefix !== prefix);
    },
    notify(userId, notification) {
      for (const c of state.sse) {
        if (c.user === userId) c.res.write(sseFrame("notification", notification));
      }
    },
    /** Resets the data, faults and requests; the configured service key stays. */
    reset() {
      for (const c of state.sse) c.res.end();
      const fresh = freshState();
      fresh.serviceKey = serviceKey;
      for (const k of Object.keys(state)) delete state[k];
      Object.assign(state, fresh, { trackerUrl: urls.tracker });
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
