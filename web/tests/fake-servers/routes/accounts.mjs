// Connected accounts of the fake knowledge server: the list, removal, the OAuth
// connection (start, the outside consent page, polling), sync status and health.
//
// state.oauthMode decides how a started connection ends:
//   "instant" (default, the demo): the account exists at once and the first poll answers "completed";
//   "poll": the flow stays "pending" for state.oauthPendingPolls polls (2), then completes and the
//           account appears; visiting the consent page completes it at once;
//   "fail": the first poll answers "failed" with state.oauthError.
// state.health: "ok" answers /healthz with 200, a number answers with that status.
import { randomBytes } from "node:crypto";

export const CONNECTORS = ["m365", "gdrive", "dropbox", "notion", "slack", "sharepoint"];

const LABELS = {
  m365: "Microsoft 365",
  gdrive: "Google",
  dropbox: "Dropbox",
  notion: "Notion",
  slack: "Slack",
  sharepoint: "SharePoint",
};

function hasBearer(req) {
  return /^Bearer \S+$/.test(String(req.headers.authorization ?? ""));
}

function addAccount(state, user, kind) {
  const list = (state.accounts[user] ??= []);
  const n = list.filter((a) => a.kind === kind).length + 1;
  const account = {
    id: `${kind}-${n}`,
    kind,
    label: `${LABELS[kind] ?? kind} (${user})`,
    identifier: user,
    email: user,
    status: "active",
    syncing: false,
    needs_scope_upgrade: false,
  };
  list.push(account);
  return account;
}

function complete(state, flow) {
  if (flow.status === "completed") return;
  flow.status = "completed";
  addAccount(state, flow.user, flow.kind);
  const u = state.users[flow.user];
  if (u && u.onboarding === "pending_sync") u.onboarding = "syncing";
}

export default {
  init(state) {
    state.oauthFlows = {};
    state.oauthMode = "instant";
    state.oauthPendingPolls = 2;
    state.oauthError = "Zugriff verweigert";
    state.health = "ok";
  },
  routes: [
    {
      method: "GET",
      path: "/healthz",
      public: true,
      handle: ({ res, state, send }) =>
        state.health === "ok"
          ? send(res, 200, "ok")
          : send(res, Number(state.health) || 503, { detail: "maintenance" }),
    },
    {
      method: "GET",
      path: "/accounts",
      handle: ({ req, res, state, user, send }) => {
        if (!hasBearer(req)) return send(res, 401, { detail: "unauthorized" });
        return send(res, 200, { accounts: state.accounts[user] ?? [] });
      },
    },
    {
      method: "DELETE",
      path: /^\/accounts\/([^/]+)$/,
      handle: ({ req, res, state, user, match, send }) => {
        if (!hasBearer(req)) return send(res, 401, { detail: "unauthorized" });
        const id = decodeURIComponent(match[1]);
        const list = state.accounts[user] ?? [];
        if (!list.some((a) => a.id === id)) return send(res, 404, { detail: "account not found" });
        state.accounts[user] = list.filter((a) => a.id !== id);
        return send(res, 200, { ok: true });
      },
    },
    {
      method: "POST",
      path: /^\/connect\/([^/]+)\/start$/,
      handle: ({ req, res, state, user, match, body, send }) => {
        if (!hasBearer(req)) return send(res, 401, { detail: "unauthorized" });
        const kind = match[1];
        if (!CONNECTORS.includes(kind)) return send(res, 400, { detail: `unknown provider: ${kind}` });
        if (body.length > 0) return send(res, 400, { detail: "no body expected" });
        const token = "st-" + randomBytes(8).toString("hex");
        const flow = { token, user, kind, polls: 0, status: "pending" };
        state.oauthFlows[token] = flow;
        if (state.oauthMode === "instant") complete(state, flow);
        const host = req.headers.host;
        return send(res, 200, { auth_url: `http://${host}/oauth/consent?state=${token}`, state_token: token });
      },
    },
    {
      method: "GET",
      path: "/oauth/consent",
      public: true,
      handle: ({ res, state, q, send }) => {
        const flow = state.oauthFlows[q.get("state") ?? ""];
        if (!flow) return send(res, 404, "Unbekannte Anfrage.");
        if (state.oauthMode !== "fail") complete(state, flow);
        return send(res, 200, "Verbunden. Du kannst dieses Fenster schließen.");
      },
    },
    {
      method: "GET",
      path: /^\/connect\/oauth\/poll\/([^/]+)$/,
      handle: ({ req, res, state, user, match, send }) => {
        if (!hasBearer(req)) return send(res, 401, { detail: "unauthorized" });
        const flow = state.oauthFlows[decodeURIComponent(match[1])];
        if (!flow || flow.user !== user) return send(res, 404, { detail: "unknown flow" });
        flow.polls += 1;
        if (state.oauthMode === "fail") return send(res, 200, { status: "failed", error_message: state.oauthError });
        if (flow.status !== "completed" && flow.polls > state.oauthPendingPolls) complete(state, flow);
        return send(res, 200, { status: flow.status });
      },
    },
    {
      method: "GET",
      path: "/sync/status",
      handle: ({ req, res, state, user, send }) => {
        if (!hasBearer(req)) return send(res, 401, { detail: "unauthorized" });
        const u = state.users[user];
        const active = (state.accounts[user] ?? [])
          .filter((a) => a.syncing || (u && u.onboarding === "syncing"))
          .map((a) => ({
            account_id: a.id,
            kind: a.kind,
            phase: "mail",
            finished: false,
            messages_added: 120,
            files_added: 4,
            pages_added: 0,
            records_added: 0,
            current_module: "Outlook",
          }));
        if (active.length === 0 && u && u.onboarding === "syncing") {
          active.push({
            account_id: "m365-1",
            kind: "m365",
            phase: "mail",
            finished: false,
            messages_added: 120,
            files_added: 4,
            pages_added: 0,
            records_added: 0,
            current_module: "Outlook",
          });
        }
        return send(res, 200, { active, recent: [] });
      },
    },
  ],
};
