// The calendar of the fake knowledge server: creating and deleting events, search, the consent
// check and the recording lookup. The events live in state.calendar (see inbox.mjs).
//
// state.calendar.needsReauth makes the next creation answer 403 with a "needs_reauth:" detail;
// state.calendar.consent false makes the consent check fail.
import { calendarEvent, checkFields, checkWrite, isText, isTextList } from "./inbox.mjs";

const LOCAL_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):00$/;

function parseLocal(text) {
  const m = LOCAL_DATE_TIME.exec(String(text ?? ""));
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  return Number.isNaN(d.getTime()) ? null : d;
}

export default {
  routes: [
    {
      method: "POST",
      path: "/calendar/event",
      handle: (ctx) => {
        const { res, state, b, send } = ctx;
        if (!checkWrite(ctx)) return;
        const start = parseLocal(b.start);
        const end = parseLocal(b.end);
        const ok = checkFields(ctx, {
          title: isText(b.title) && b.title.trim() !== "",
          start: start !== null,
          end: end !== null && start !== null && end > start,
          timezone: isText(b.timezone) && b.timezone !== "",
          attendees: isTextList(b.attendees),
          is_online_meeting: typeof b.is_online_meeting === "boolean",
          notes: isText(b.notes),
        });
        if (!ok) return;
        if (state.calendar.needsReauth) {
          state.calendar.needsReauth = false;
          return send(res, 403, { detail: "needs_reauth: calendar scope missing" });
        }
        const id = "ev-" + (state.calendar.created.length + 1);
        const ev = calendarEvent({
          id,
          title: b.title,
          start,
          minutes: Math.round((end - start) / 60000),
          attendees: b.attendees,
        });
        state.calendar.events.push(ev);
        state.calendar.created.push(b);
        return send(res, 200, { id });
      },
    },
    {
      method: "POST",
      path: "/calendar/event/delete",
      handle: (ctx) => {
        const { res, state, b, send } = ctx;
        if (!checkWrite(ctx) || !checkFields(ctx, { event_id: isText(b.event_id) && b.event_id !== "" })) return;
        const i = state.calendar.events.findIndex((e) => e.external_id === b.event_id);
        if (i < 0) return send(res, 404, { detail: "unknown event" });
        state.calendar.events.splice(i, 1);
        state.calendar.deleted.push(b.event_id);
        return send(res, 200, { ok: true });
      },
    },
    {
      method: "GET",
      path: "/calendar/search",
      handle: ({ res, state, q, send }) => {
        const term = (q.get("q") ?? "").trim().toLowerCase();
        if (term.length < 2) return send(res, 422, { detail: "query too short" });
        const archive = [
          calendarEvent({ id: "old-1", title: "Jahresplanung 2025", start: new Date(2025, 10, 3, 10), attendees: [] }),
        ];
        const hits = [...state.calendar.events, ...archive].filter((e) => e.title.toLowerCase().includes(term));
        return send(res, 200, { events: hits });
      },
    },
    {
      method: "GET",
      path: "/calendar/consent",
      handle: ({ res, state, send }) => send(res, 200, { ok: state.calendar.consent }),
    },
    {
      method: "GET",
      path: "/calendar/recording",
      handle: ({ res, state, q, send }) => {
        const ts = Number(q.get("ts"));
        const window = Number(q.get("window"));
        if (!Number.isFinite(ts) || !Number.isFinite(window))
          return send(res, 422, { detail: "ts and window required" });
        // The customer meeting was recorded (the recordings area's sample recap) and its speakers are known.
        const ev = state.calendar.events.find((e) => e.external_id && e.external_id === q.get("event_id"));
        if (ev && ev.id === "e2" && Math.abs(ev.ts - ts) <= window) {
          return send(res, 200, {
            found: true,
            doc_id: 4711,
            transcript: "Jana: Wir brauchen das Angebot bis Freitag.",
            speakers: ["Jana Berg", "Anna"],
          });
        }
        return send(res, 200, { found: false });
      },
    },
  ],
};
