// The calendar's operations on the knowledge server.
import { send, readJson, read, statusError, detailError, detailText, list, whole } from "../lib/api/knowledgeRequest";
import { errorMessage } from "../lib/api/core";
import type { Open } from "../lib/api/records";

export type CalendarEvent = Open<{ id?: string; title?: string; start?: string; end?: string }>;
export type CalendarConsent = Open<{ ok?: boolean }>;
export type CalendarRecording = Open<{ found?: boolean }>;
export type DeleteEventResult = Open<{ ok?: boolean; error?: string }>;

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
    const j = await readJson(res);
    return { ok: true as const, id: j.id as string | undefined };
  } catch (e) {
    return { ok: false as const, error: errorMessage(e) };
  }
}

export async function deleteCalendarEvent(id: string) {
  try {
    const res = await send("/calendar/event/delete", { method: "POST", json: { event_id: id } });
    if (!res.ok) return { ok: false, error: await statusError(res) } as DeleteEventResult;
    return (await readJson(res)) as DeleteEventResult;
  } catch (e) {
    return { ok: false, error: errorMessage(e) } as DeleteEventResult;
  }
}

export async function searchCalendarEvents(q: string) {
  const t = (q ?? "").trim();
  if (t.length < 2) return [];
  return read<CalendarEvent[]>([], "/calendar/search", { auth: "serviceKey", query: { q: t } }, (j) =>
    list<CalendarEvent>(j.events),
  );
}

export async function fetchCalendarConsent() {
  return read<CalendarConsent>({ ok: true }, "/calendar/consent", {}, whole);
}

export async function fetchCalendarRecording(ts: number, window = 900, eventId?: string) {
  return read<CalendarRecording>(
    { found: false },
    "/calendar/recording",
    { retry: true, query: { ts: Math.round(ts), window, event_id: eventId } },
    whole,
  );
}
