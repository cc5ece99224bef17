// The to-dos of the fake knowledge server: status, text, project, reminder, hand-over, creation,
// the completed list and the projects. Every accepted change is recorded in state.todos.changes.
import { checkFields, checkWrite, isText } from "./inbox.mjs";

const TODO = /^\/todos\/(\d+)\/(status|text|badge|reminder|reassign)$/;
const LOCAL_DATE_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?$/;

export default {
  routes: [
    {
      method: "GET",
      path: "/todos/completed",
      handle: ({ res, state, q, send }) => {
        const days = Number(q.get("since_days") ?? 30);
        const limit = Number(q.get("limit") ?? 100);
        if (!Number.isInteger(days) || !Number.isInteger(limit) || limit < 1)
          return send(res, 422, { detail: "invalid paging" });
        const items = state.todos.items
          .filter((t) => t.status === "resolved")
          .slice(0, limit)
          .map(({ status, ...t }) => t);
        return send(res, 200, { items });
      },
    },
    {
      method: "POST",
      path: "/todos",
      handle: (ctx) => {
        const { res, state, b, send } = ctx;
        if (!checkWrite(ctx)) return;
        const ok = checkFields(ctx, {
          text: isText(b.text) && b.text.trim() !== "",
          deadline_iso: b.deadline_iso === null || (isText(b.deadline_iso) && LOCAL_DATE_TIME.test(b.deadline_iso)),
          badge: b.badge === null || isText(b.badge),
          notify: typeof b.notify === "boolean",
        });
        if (!ok) return;
        const id = state.todos.nextId++;
        const now = Math.floor(Date.now() / 1000);
        state.todos.items.push({
          id,
          text: b.text.trim(),
          source_kind: "manual",
          created_ts: now,
          badge: b.badge,
          deadline_ts: b.deadline_iso ? Math.floor(new Date(b.deadline_iso).getTime() / 1000) : null,
          status: "open",
        });
        state.todos.changes.push({ id, kind: "create", body: b });
        return send(res, 200, { ok: true, id });
      },
    },
    {
      method: "POST",
      path: TODO,
      handle: (ctx) => {
        const { res, state, b, q, send, match } = ctx;
        const id = Number(match[1]);
        const kind = match[2];
        const todo = state.todos.items.find((t) => t.id === id);
        if (kind === "status") {
          if (!checkWrite(ctx, { json: false })) return;
          const status = q.get("status");
          if (status !== "resolved" && status !== "open") return send(res, 422, { detail: "invalid status" });
          if (!todo) return send(res, 404, { detail: "unknown todo" });
          todo.status = status;
          state.todos.changes.push({ id, kind, status });
          return send(res, 200, { ok: true });
        }
        if (!checkWrite(ctx)) return;
        if (!todo) return send(res, 404, { detail: "unknown todo" });
        if (kind === "text") {
          if (!checkFields(ctx, { text: isText(b.text) && b.text.trim() !== "" })) return;
          todo.text = b.text;
        } else if (kind === "badge") {
          if (!checkFields(ctx, { badge: b.badge === null || isText(b.badge) })) return;
          todo.badge = b.badge || null;
        } else if (kind === "reminder") {
          if (
            !checkFields(ctx, {
              deadline_iso: b.deadline_iso === null || (isText(b.deadline_iso) && LOCAL_DATE_TIME.test(b.deadline_iso)),
            })
          )
            return;
          todo.deadline_ts = b.deadline_iso ? Math.floor(new Date(b.deadline_iso).getTime() / 1000) : null;
        } else if (kind === "reassign") {
          if (!checkFields(ctx, { assignee_name: isText(b.assignee_name) && b.assignee_name.trim() !== "" })) return;
          todo.status = "handed_over";
          todo.assignee = b.assignee_name;
        }
        state.todos.changes.push({ id, kind, body: b });
        return send(res, 200, kind === "reassign" ? { ok: true, suggested_handoff: null } : { ok: true });
      },
    },
    {
      method: "GET",
      path: "/glossary/projects",
      handle: ({ res, state, send }) => send(res, 200, { projects: state.todos.projects, orgs: state.todos.orgs }),
    },
    {
      method: "POST",
      path: "/glossary/projects",
      handle: (ctx) => {
        const { res, state, b, send } = ctx;
        if (
          !checkWrite(ctx) ||
          !checkFields(ctx, {
            name: isText(b.name) && b.name.trim() !== "",
            parent: b.parent === null || isText(b.parent),
          })
        )
          return;
        if (state.todos.projects.some((p) => p.name === b.name)) return send(res, 409, { detail: "exists" });
        state.todos.projects.push({ name: b.name, parent: b.parent || null });
        return send(res, 200, { ok: true });
      },
    },
  ],
};
