// The calendar's operations on the knowledge server.
import * as v from "valibot";
import { send, readJson, read, statusError, detailError, detailText } from "../lib/api/knowledgeRequest";
import { errorMessage } from "../lib/api/core";
import { checkAnswer, listOf, optional } from "../lib/api/answers";
import { calendarEventSchema } from "../inbox/schema";
import type { CalendarEvent } from "../inbox/types";
import type { Open } from "../lib/api/records";

export type { CalendarEvent };
export type CalendarConsent = Open<{ ok?: boolean }>;
export type CalendarRecording = Open<{
  found: boolean;
  doc_id?: number;
  transcript?: string;
  speakers?: unknown[];
}>;
export type DeleteEventResult = Open<{ ok?: boolean; error?: string }>;

const eventsSchema = v.pipe(
  v.looseObject({ events: listOf(calendarEventSchema) }),
  v.transform((j) => j.events),
);
const consentSchema = v.looseObject({ ok: optional(v.boolean()) });
const recordingSchema = v.looseObject({
  found: v.nullish(v.boolean(), false),
  doc_id: optional(v.number()),
  transcript: optional(v.string()),
  speakers: optional(v.array(v.unknown())),
});
const deleteSchema = v.looseObject({ ok: optional(v.boolean()), error: optional(v.string()) });

export interface NewCalendarEvent {
  title: string;
  notes?: string;
  start: string;
  end: string;
  timezone?: string;
  attendees?: string[];
  is_online_meeting?: boolean;
}

function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "Europe/Berlin";
  } catch {
    return "Europe/Berlin";
  }
}

export async function createCalendarEvent(event: NewCalendarEvent) {
  try {
    const res = await send("/calendar/event", {
      method: "POST",
      json: {
        title: event.title,
        notes: event.notes || "",
        start: event.start,
        end: event.end,
        timezone: event.timezone || systemTimeZone(),
        attendees: event.attendees ?? [],
        is_online_meeting: event.is_online_meeting ?? false,
      },
    });
    if (!res.ok) {
      const detail = await detailText(res);
      return {
        ok: false as const,
        needsReauth: detail.includes("needs_reauth:"),
        error: detailError(res.status, detail.replace("needs_reauth: ", "")),
      };
    }
    const j = await readJson(res).catch(() => ({}));
    const id = (j as { id?: unknown }).id;
    return { ok: true as const, id: typeof id === "string" || typeof id === "number" ? String(id) : undefined };
  } catch (e) {
    return { ok: false as const, error: errorMessage(e) };
  }
}

export async function deleteCalendarEvent(id: string) {
  try {
    const res = await send("/calendar/event/delete", { method: "POST", json: { event_id: id } });
    if (!res.ok) return { ok: false, error: await statusError(res) } as DeleteEventResult;
    return checkAnswer(deleteSchema, await readJson(res));
  } catch (e) {
    return { ok: false, error: errorMessage(e) } as DeleteEventResult;
  }
}

export async function searchCalendarEvents(q: string) {
  const t = (q ?? "").trim();
  if (t.length < 2) return [];
  return read<CalendarEvent[]>([], "/calendar/search", { auth: "serviceKey", query: { q: t } }, eventsSchema);
}

export async function fetchCalendarConsent() {
  return read<CalendarConsent>({ ok: true }, "/calendar/consent", {}, consentSchema);
}

export async function fetchCalendarRecording(ts: number, window = 900, eventId?: string) {
  return read<CalendarRecording>(
    { found: false },
    "/calendar/recording",
    { retry: true, query: { ts: Math.round(ts), window, event_id: eventId } },
    recordingSchema,
  );
}
