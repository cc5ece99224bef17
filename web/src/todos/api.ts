// The to-dos' and projects' operations on the knowledge server.
import * as v from "valibot";
import { send, readJson, read, succeeded } from "../lib/api/knowledgeRequest";
import { listOf, maybe } from "../lib/api/answers";
import { todoItemSchema } from "../inbox/schema";
import type { TodoItem } from "../inbox/types";
import type { BadgeData } from "./meta";

export type CompletedTodo = TodoItem;
export type { BadgeData };

const completedSchema = v.pipe(
  v.looseObject({ items: listOf(todoItemSchema) }),
  v.transform((j) => j.items),
);

const badgeSchema = v.looseObject({
  projects: listOf(v.looseObject({ name: v.string(), parent: maybe(v.string()) })),
  orgs: listOf(v.looseObject({ name: v.string(), is_self: v.optional(v.boolean()) })),
});

export function createTodo(text: string, deadlineIso?: string | null, badge?: string | null, notify?: boolean) {
  return succeeded("/todos", {
    method: "POST",
    json: { text, deadline_iso: deadlineIso || null, badge: badge || null, notify: Boolean(notify) },
  });
}

export function updateTodoStatus(id: string | number, status: string) {
  return succeeded("/todos/" + id + "/status", { method: "POST", query: { status } }, "updateTodoStatus failed:");
}

export function editTodoText(id: string | number, text: string) {
  return succeeded("/todos/" + id + "/text", { method: "POST", json: { text } }, "editTodoText failed:");
}

export function setTodoReminder(id: string | number, deadlineIso: string | null) {
  return succeeded("/todos/" + id + "/reminder", { method: "POST", json: { deadline_iso: deadlineIso } });
}

export function setTodoBadge(id: string | number, badge: string | null) {
  return succeeded("/todos/" + id + "/badge", { method: "POST", json: { badge } }, "setTodoBadge failed:");
}

export async function reassignTodo(
  id: string | number,
  { name, email, note }: { name?: string; email?: string; note?: string },
) {
  try {
    const res = await send("/todos/" + id + "/reassign", {
      method: "POST",
      json: { assignee_name: name || null, assignee_email: email || null, note: note || null },
    });
    if (!res.ok) return { ok: false as const };
    const j = await readJson(res);
    return { ok: true as const, suggested_handoff: j.suggested_handoff as unknown };
  } catch (e) {
    console.warn("reassignTodo failed:", e);
    return { ok: false as const };
  }
}

export async function fetchCompletedTodos(sinceDays = 30, limit = 100) {
  return read<CompletedTodo[]>([], "/todos/completed", { query: { since_days: sinceDays, limit } }, completedSchema);
}

export async function getBadgeData() {
  return read<BadgeData>({ projects: [], orgs: [] }, "/glossary/projects", {}, badgeSchema);
}

export function createProject(name: string, parent: string | null) {
  return succeeded("/glossary/projects", { method: "POST", json: { name, parent } });
}
