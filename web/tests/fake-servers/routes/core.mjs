// The way in on the fake knowledge server: the onboarding state, the user's facts and profile,
// the notification stream, the completion notice of the onboarding, the client log and the
// workspace's members. Each route refuses what the real server refuses: another method (the
// route is not found), a missing bearer, a body that is not the expected JSON.
//
// A new user's first sources "sync" until the onboarding state has been asked for
// state.syncPollsToDone times (3) while "syncing"; then the workspace is ready ("done").

/**
 * True when the request carries a bearer. Builds without a service key send "Bearer" and
 * nothing after it where no session token is stored; the demo accepts that.
 */
function bearer(req) {
  return /^Bearer(\s+\S+)?$/.test(String(req.headers.authorization ?? ""));
}

function isJson(req) {
  return /^application\/json\b/i.test(String(req.headers["content-type"] ?? ""));
}

/** The parsed JSON body, or an error text (the caller answers 400 with it). */
function jsonBody(req, body) {
  if (!isJson(req)) return { error: "Content-Type application/json expected" };
  try {
    const value = JSON.parse(body.toString("utf8"));
    if (value === null || typeof value !== "object" || Array.isArray(value)) return { error: "a JSON object expected" };
    return { value };
  } catch {
    return { error: "invalid JSON" };
  }
}

const isText = (v) => typeof v === "string";

/** Wraps a handler: no bearer, 401. */
const authed = (handle) => (ctx) =>
  bearer(ctx.req) ? handle(ctx) : ctx.send(ctx.res, 401, { detail: "unauthorized" });

/** Wraps a handler of a JSON body: the body is checked before `handle(ctx, value)` runs. */
const withJson = (check, handle) =>
  authed((ctx) => {
    const parsed = jsonBody(ctx.req, ctx.body);
    if (parsed.error) return ctx.send(ctx.res, 400, { detail: parsed.error });
    const problem = check(parsed.value);
    if (problem) return ctx.send(ctx.res, 422, { detail: problem });
    return handle(ctx, parsed.value);
  });

export default {
  init(state) {
    state.syncPollsToDone = 3;
  },
  routes: [
    {
      method: "GET",
      path: /^\/onboard\/([^/]+)\/status$/,
      handle: authed(({ res, state, match, user, send }) => {
        const email = decodeURIComponent(match[1]).toLowerCase();
        if (email !== user) return send(res, 403, { detail: "another user's state" });
        const u = state.users[email];
        if (!u) return send(res, 404, { detail: "not_found" });
        if (u.onboarding === "syncing") {
          u.syncPolls = (u.syncPolls ?? 0) + 1;
          if (u.syncPolls >= state.syncPollsToDone) u.onboarding = "done";
        }
        return send(res, 200, { onboarding_state: u.onboarding });
      }),
    },
    {
      method: "GET",
      path: "/user/facts",
      handle: authed(({ res, state, user, send }) => send(res, 200, { facts: state.facts[user] ?? {} })),
    },
    {
      method: "POST",
      path: "/user/facts",
      handle: withJson(
        (b) => {
          const f = b.facts;
          if (!f || typeof f !== "object" || Array.isArray(f)) return "facts: an object expected";
          if (!Object.values(f).every(isText)) return "facts: texts expected";
          return null;
        },
        ({ res, state, user, send }, b) => {
          state.facts[user] = { ...(state.facts[user] ?? {}), ...b.facts };
          return send(res, 200, { ok: true });
        },
      ),
    },
    {
      method: "GET",
      path: "/users/me",
      handle: authed(({ res, user, send }) => send(res, 200, { email: user, display_name: user.split("@")[0] })),
    },
    {
      method: "POST",
      path: "/client-log",
      handle: withJson(
        (b) =>
          isText(b.content) && b.content !== "" && isText(b.reason) && isText(b.app_version)
            ? null
            : "content, reason and app_version expected",
        ({ res, state, send }, b) => {
          state.clientLogs.push(b);
          return send(res, 200, { ok: true });
        },
      ),
    },
    {
      method: "POST",
      path: "/onboarding/notify-done",
      handle: authed(({ req, res, state, user, body, send }) => {
        if (!isJson(req)) return send(res, 400, { detail: "Content-Type application/json expected" });
        if (body.length > 0) return send(res, 400, { detail: "no body expected" });
        state.notifyDone.push(user);
        return send(res, 200, { ok: true });
      }),
    },
    {
      method: "GET",
      path: "/workspace/members",
      handle: authed(({ res, state, user, send }) => {
        const members = Object.keys(state.users).map((email) => ({
          user_id: email,
          email,
          display_name: email.split("@")[0],
          last_seen_at: null,
          onboarding_state: state.users[email].onboarding,
          is_self: email === user,
        }));
        return send(res, 200, { members, count: members.length });
      }),
    },
    {
      // An event stream cannot carry headers: the user and the key travel in the query.
      method: "GET",
      path: "/notifications/stream",
      public: true,
      handle: ({ res, state, q, send }) => {
        const user = (q.get("user_id") ?? "").trim().toLowerCase();
        if (!user || !q.has("token")) return send(res, 401, { detail: "user_id and token expected" });
        res.writeHead(200, {
          "Content-Type": "text/event-stream",
          "Cache-Control": "no-cache",
          Connection: "keep-alive",
        });
        res.write("retry: 2000\n\n");
        const client = { user: q.get("user_id"), token: q.get("token"), res };
        state.sse.add(client);
        res.on("close", () => state.sse.delete(client));
      },
    },
  ],
};
