// Starts the fake servers for the local demo:
//   node tests/fake-servers/main.mjs [--knowledge 8787] [--control 8788] [--pages 8790] [--service-key KEY]
// With --service-key the knowledge server refuses the service-key operations for an empty or
// another key (401), as the real one does; without it, any bearer passes there.
// Control over HTTP (loopback only): POST /__control/fault {server, method, prefix, status, times, skip, delayMs},
// POST /__control/recover {prefix?} (ends lasting faults),
// POST /__control/notify {user, notification}, POST /__control/reset, GET /__control/requests,
// POST /__control/service-key {key} (the key the server takes from now on; null: any),
// GET /__control/oauth-flows (the started connections with their state tokens),
// GET /__control/urls (the servers' addresses, the tracker's among them),
// POST /__control/resumable {on: false} (the block upload answers 404, so clients use the classic one).
import http from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { SIGN_IN_CODE, TOTP_CODE, startFakeServers } from "./servers.mjs";

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf("--" + name);
  return i >= 0 ? Number(args[i + 1]) : dflt;
};
const text = (name) => {
  const i = args.indexOf("--" + name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : null;
};
const web = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const pagesPort = opt("pages", null);
const fake = await startFakeServers({
  knowledgePort: opt("knowledge", 8787),
  controlPort: opt("control", 8788),
  pagesPort,
  pagesDir: pagesPort !== null ? join(web, "out") : null,
  serviceKey: text("service-key"),
});

const ctl = http.createServer(async (req, res) => {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  let b;
  try {
    b = JSON.parse(Buffer.concat(chunks).toString() || "{}");
  } catch {
    b = {};
  }
  const ok = (v = { ok: true }) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify(v));
  };
  if (req.url === "/__control/fault") return ok(fake.fault(b));
  if (req.url === "/__control/recover") return ok(fake.recover(b.prefix));
  if (req.url === "/__control/notify") return ok(fake.notify(b.user, b.notification));
  if (req.url === "/__control/reset") return ok(fake.reset());
  if (req.url === "/__control/service-key")
    return ok(void (fake.state.serviceKey = typeof b.key === "string" ? b.key : null));
  if (req.url === "/__control/resumable") return ok(void (fake.state.resumable = Boolean(b.on)));
  if (req.url === "/__control/requests") return ok(fake.state.requests.map(({ headers, ...r }) => r));
  if (req.url === "/__control/urls") return ok(fake.urls);
  if (req.url === "/__control/oauth-flows")
    return ok(Object.values(fake.state.oauthFlows ?? {}).map(({ token, kind, status }) => ({ token, kind, status })));
  res.writeHead(404);
  res.end();
});
const ctlPort = opt("ctl", 8789);
ctl.listen(ctlPort, "127.0.0.1");
console.log(JSON.stringify({ ...fake.urls, control_api: `http://127.0.0.1:${ctlPort}` }));
if (!args.includes("--quiet")) console.log(signInGuide(fake.state));

/** How to sign in to the demo, from the servers' own starting state. */
function signInGuide(state) {
  const users = Object.entries(state.users);
  const invite = Object.entries(state.invites).find(([, v]) => v.valid)?.[0];
  const lines = ["", "Signing in to the local demo (the e-mail code is always " + SIGN_IN_CODE + "):"];
  for (const [email, u] of users) {
    const second = u.totp
      ? `, then the authenticator code ${TOTP_CODE} (or a recovery code: ${(u.recovery ?? []).join(", ")})`
      : "";
    lines.push(`  returning user: "Schon dabei? Login" with ${email}, code ${SIGN_IN_CODE}${second}`);
  }
  lines.push(`  new user: "Loslegen", invite code ${invite}, then any other address and the code ${SIGN_IN_CODE}`);
  lines.push("  Other addresses are not invited: the short sign-in form refuses them.", "");
  return lines.join("\n");
}
const stop = async () => {
  ctl.close();
  await fake.close();
  process.exit(0);
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
