// The inbox snapshot of the fake knowledge server (open to-dos and calendar events in one answer),
// and the request checks the mail, calendar and to-do routes share.
//
// Times are made relative to the moment the state is created, so "today" always has events.

/** Checks the headers of a write: a bearer, the user, a JSON body. Answers 4xx and returns false when wrong. */
export function checkWrite(ctx, { json = true } = {}) {
  const { req, res, send } = ctx;
  if (!/^Bearer \S+$/.test(String(req.headers.authorization ?? ""))) {
    send(res, 401, { detail: "missing bearer" });
    return false;
  }
  if (json && !String(req.headers["content-type"] ?? "").startsWith("application/json")) {
    send(res, 415, { detail: "json body expected" });
    return false;
  }
  return true;
}

/** Answers 422 naming the first field whose check fails; true when all pass. */
export function checkFields(ctx, checks) {
  for (const [field, ok] of Object.entries(checks)) {
    if (!ok) {
      ctx.send(ctx.res, 422, { detail: `invalid field: ${field}` });
      return false;
    }
  }
  return true;
}

export const isText = (v) => typeof v === "string";
export const isTextList = (v) => Array.isArray(v) && v.every((x) => typeof x === "string");

function atToday(hour, minute = 0, dayOffset = 0) {
  const d = new Date();
  d.setHours(hour, minute, 0, 0);
  d.setDate(d.getDate() + dayOffset);
  return d;
}

/**
 * The start of a sample meeting with a join link, an hour later when the given one is near: the
 * page offers to record a linked meeting from 15 minutes before its start, and a prompt raised by
 * the clock would stand over whatever a test at that hour clicks.
 */
function awayFromThePrompt(start) {
  const from = start.getTime() - 20 * 60_000;
  const until = start.getTime() + 5 * 60_000;
  const now = Date.now();
  return now >= from && now <= until ? new Date(start.getTime() + 3600_000) : start;
}

const pad = (n) => String(n).padStart(2, "0");
export const dateKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
export const timeText = (d) => `${pad(d.getHours())}:${pad(d.getMinutes())}`;

export function calendarEvent({
  id,
  title,
  start,
  minutes = 60,
  attendees = [],
  external = true,
  recurring = false,
  meeting_url = null,
}) {
  return {
    id,
    external_id: external ? "ext-" + id : null,
    title,
    ts: Math.floor(start.getTime() / 1000),
    date: dateKey(start),
    time: timeText(start),
    duration_min: minutes,
    source_kind: "calendar",
    permalink: null,
    meeting_url,
    attendees,
    recurring,
  };
}

function sampleEvents() {
  return [
    calendarEvent({
      id: "e1",
      title: "Jour fixe",
      start: awayFromThePrompt(atToday(9)),
      minutes: 30,
      attendees: ["anna@example.com", "Tom Weiß"],
      recurring: true,
      meeting_url: "https://teams.microsoft.com/l/meetup-join/1",
    }),
    calendarEvent({
      id: "e2",
      title: "Kundengespräch Berg",
      start: atToday(11),
      minutes: 45,
      attendees: ["jana@kunde.de"],
    }),
    calendarEvent({
      id: "e3",
      title: "Planung Q1",
      start: atToday(14, 0, 2),
      minutes: 60,
      attendees: ["tom@example.com"],
    }),
    {
      ...calendarEvent({ id: "e4", title: "Betriebsausflug", start: atToday(0, 0, 3), external: false }),
      ts: null,
      time: null,
    },
  ];
}

function sampleTodos() {
  const now = Math.floor(Date.now() / 1000);
  return [
    {
      id: 1,
      text: "Angebot prüfen",
      context: "Jana bittet um Rückmeldung zum Angebot bis Freitag.",
      source_kind: "outlook",
      source_label: "Angebot Q3",
      sender_name: "Jana Berg",
      source_date: now - 3600,
      created_ts: now - 3600,
      badge: null,
      deadline_ts: null,
      source_doc_id: 501,
      permalink: null,
      status: "open",
    },
    {
      id: 2,
      text: "Folien für Planung vorbereiten",
      context: null,
      source_kind: "manual",
      source_label: null,
      sender_name: null,
      source_date: null,
      created_ts: now - 7200,
      badge: "Kunde A",
      deadline_ts: null,
      source_doc_id: null,
      permalink: null,
      status: "open",
    },
    {
      id: 3,
      text: "Protokoll an Tom schicken",
      context: "Aus dem Jour fixe.",
      source_kind: "recording",
      source_label: "meeting-Jour fixe",
      sender_name: null,
      source_date: now - 86400,
      created_ts: now - 86400,
      badge: null,
      deadline_ts: null,
      source_doc_id: 42,
      permalink: null,
      status: "open",
    },
  ];
}

/** Events ahead and events whose start lies in the past, within the horizon. */
export function splitEvents(events, horizonDays) {
  const now = Date.now();
  const until = now + horizonDays * 86400_000;
  const startMs = (e) => (e.ts == null ? new Date(e.date + "T00:00:00").getTime() : e.ts >= 1e12 ? e.ts : e.ts * 1000);
  const upcoming = [];
  const overdue = [];
  for (const e of events) {
    const s = startMs(e);
    if (s > until) continue;
    if (s < now) overdue.push({ ...e, status: "overdue" });
    else upcoming.push({ ...e, status: "upcoming" });
  }
  return { upcoming, overdue };
}

export default {
  init(state) {
    state.calendar = { events: sampleEvents(), created: [], deleted: [], needsReauth: false, consent: true };
    state.todos = {
      items: sampleTodos(),
      nextId: 100,
      changes: [],
      projects: [{ name: "Kunde A", parent: "Acme" }],
      orgs: [
        { name: "Acme", is_self: false },
        { name: "Marlix", is_self: true },
      ],
    };
  },
  routes: [
    {
      method: "GET",
      path: "/inbox",
      handle: ({ res, state, q, send }) => {
        const horizon = q.has("events_horizon_days") ? Number(q.get("events_horizon_days")) : 7;
        if (!Number.isFinite(horizon) || horizon < 0) return send(res, 422, { detail: "invalid events_horizon_days" });
        const todos = state.todos.items.filter((t) => t.status === "open").map(({ status, ...t }) => t);
        return send(res, 200, { todos, events: splitEvents(state.calendar.events, horizon) });
      },
    },
  ],
};
