// The shapes of the inbox snapshot as the widgets, the panels, the chat and the reminders read it.
// A snapshot that does not fit is a failed read (see lib/api/answers.ts).
import * as v from "valibot";
import { idValue, listOf, maybe, optional, orDefault } from "../lib/api/answers";
import type { CalendarEvent, InboxSnapshot, TodoItem } from "./types";

const text = maybe(v.string());
const num = maybe(v.number());

export const todoItemSchema = v.looseObject({
  id: v.optional(v.number()),
  // A to-do without a text is still a to-do: it reads as an empty one.
  text: orDefault(v.string(), () => ""),
  context: text,
  source_kind: text,
  source_label: text,
  sender_name: text,
  source_date: num,
  created_ts: maybe(v.union([v.number(), v.string()])),
  badge: text,
  deadline_ts: num,
  source_doc_id: num,
  permalink: text,
}) satisfies v.GenericSchema<unknown, TodoItem>;

export const calendarEventSchema = v.looseObject({
  id: v.pipe(
    idValue,
    v.transform((x) => String(x)),
  ),
  external_id: text,
  title: orDefault(v.string(), () => ""),
  ts: num,
  date: text,
  time: text,
  status: optional(v.string()),
  duration_min: num,
  source_kind: optional(v.string()),
  permalink: text,
  meeting_url: text,
  attendees: listOf(v.string()),
  recurring: optional(v.boolean()),
}) satisfies v.GenericSchema<unknown, CalendarEvent>;

export const inboxSnapshotSchema = v.looseObject({
  todos: listOf(todoItemSchema),
  events: orDefault(
    v.looseObject({ upcoming: listOf(calendarEventSchema), overdue: listOf(calendarEventSchema) }),
    () => ({ upcoming: [], overdue: [] }),
  ),
}) satisfies v.GenericSchema<unknown, InboxSnapshot>;
