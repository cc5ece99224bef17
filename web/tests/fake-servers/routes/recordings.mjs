// Recordings of the fake knowledge server: the list, signed audio addresses (and the audio
// itself), recaps with their meeting assignment, speakers, sharing and export, the notes, the
// calendar's meeting brief, and the ingest status that reports an uploaded recording as processed.
// The calendar's recording lookup lives with the calendar (calendar.mjs) and points at doc 4711.
//
// state.rec.docs: doc id -> recap (camelCase keys as the pages read them).
// state.rec.processed: upload key -> { doc_id, started_at, title }, made when the ingest status
//   first sees a finished upload (resumable "complete" or classic); that recording is then the
//   newest and finished, with a recap of content.
// state.rec.briefing: the answer of POST /calendar/briefing (null answers 404).

const DAY = 86_400;

function sampleRecap(docId, now) {
  return {
    docId,
    titel: "Kundengespräch Nordlicht",
    startTs: now - DAY,
    endTs: now - DAY + 1830,
    dauerSek: 1830,
    quelle: "teams",
    teilnehmer: [
      { name: "Anna Demo", email: "anna@example.com", istIch: true },
      { name: "Jana Berg", email: "jana.berg@nordlicht.example", istIch: false },
      { name: "Lea Krüger", email: "", istIch: false },
    ],
    kern: "Nordlicht startet den Pilot im Januar, wenn das Angebot bis Freitag vorliegt.",
    punkte: ["Pilot mit 20 Nutzern", "Preisrahmen bestätigt"],
    meineAufgaben: [
      { id: "123", text: "Angebot schicken", faellig: "Fr", quelleZeit: "12:40", uebernommen: false },
      { id: "m7", text: "Referenzen nennen", quelleZeit: "21:05", uebernommen: false },
    ],
    fremdeAufgaben: [
      { id: "f1", text: "Datenschutz prüfen", person: "Jana Berg", faellig: "nächste Woche", uebernommen: false },
    ],
    beitraege: [
      { zeit: "00:12", sprecher: "Sprecher 1", text: "Schön, dass es klappt." },
      { zeit: "02:30", sprecher: "Anna Demo", text: "Ich stelle den Pilot vor." },
      { zeit: "12:40", sprecher: "Sprecher 2", text: "Bis Freitag bitte das Angebot." },
    ],
    sprecher: [{ label: "Sprecher 1", name: null, rep_start: 1, rep_end: 3, audio_filename: "rec-4711.wav" }],
  };
}

/** One second of silence as a 16-bit mono WAV at 8 kHz. */
function silentWav() {
  const rate = 8000;
  const data = Buffer.alloc(rate * 2);
  const h = Buffer.alloc(44);
  h.write("RIFF", 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write("WAVE", 8);
  h.write("fmt ", 12);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write("data", 36);
  h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

const nowSec = () => Math.floor(Date.now() / 1000);

/** Refuses what the real server refuses: no bearer (401); for a body, anything but a JSON object (400). */
function guarded(handle, { json = false } = {}) {
  return (ctx) => {
    if (!/^Bearer(\s+\S+)?$/.test(String(ctx.req.headers.authorization ?? "")))
      return ctx.send(ctx.res, 401, { detail: "unauthorized" });
    if (json) {
      let value;
      try {
        value = /^application\/json\b/i.test(String(ctx.req.headers["content-type"] ?? ""))
          ? JSON.parse(ctx.body.toString("utf8"))
          : null;
      } catch {
        value = null;
      }
      if (!value || typeof value !== "object" || Array.isArray(value))
        return ctx.send(ctx.res, 400, { detail: "a JSON object expected" });
    }
    return handle(ctx);
  };
}
const docOf = (state, q) => state.rec.docs[String(q.get("doc_id") ?? "")] ?? null;
const FILE_NAME = /^[\w.-]{1,120}$/;

/** Finished uploads the ingest has not seen yet become processed recordings with a recap. */
function ingestUploads(state) {
  const finished = [
    ...Object.entries(state.uploads)
      .filter(([, u]) => u.complete)
      .map(([id, u]) => [id, u.fields ?? {}]),
    ...state.classicUploads.map((u, i) => [`classic-${i}`, u.fields ?? {}]),
  ];
  for (const [key, fields] of finished) {
    if (state.rec.processed[key]) continue;
    const docId = state.rec.nextDoc++;
    const started = typeof fields.started_at === "string" ? fields.started_at : new Date().toISOString();
    const title = typeof fields.title === "string" && fields.title ? fields.title : "Meeting-Aufnahme";
    state.rec.processed[key] = { doc_id: docId, started_at: started, title };
    state.rec.order.push(key);
    state.rec.docs[docId] = {
      ...sampleRecap(docId, nowSec()),
      titel: title,
      startTs: Math.floor(Date.parse(started) / 1000) || nowSec(),
    };
  }
}

export default {
  init(state) {
    const now = nowSec();
    state.rec = {
      // 42 is the knowledge server's older sample recording (notifications point at it).
      docs: { 42: { ...sampleRecap(42, now), titel: "Kundengespräch" }, 4711: sampleRecap(4711, now) },
      list: [
        {
          title: "Kundengespräch Nordlicht",
          started_at: now - DAY,
          duration: "30:30",
          audio_filename: "rec-4711.wav",
          doc_id: 4711,
        },
        { title: "Weekly", started_at: now - 2 * DAY, duration: "12:05", audio_filename: "", doc_id: null },
      ],
      processed: {},
      order: [],
      nextDoc: 9001,
      assigned: {},
      speakers: [],
      shares: [],
      exports: [],
      briefing: {
        about: "Abstimmung zum Pilotprojekt mit Nordlicht.",
        prep: ["Angebot prüfen", "Referenzen sammeln", "Preisrahmen klären", "Termine abstimmen"],
        related: [
          { doc_id: 42, filename: "Angebot Nordlicht.pdf", permalink: null },
          { filename: "Notizen", permalink: "https://example.com/notizen" },
        ],
      },
    };
  },
  routes: [
    {
      method: "GET",
      path: "/recordings",
      handle: guarded(({ res, state, send }) => send(res, 200, { recordings: state.rec.list })),
    },
    {
      method: "GET",
      path: "/audio/sign",
      handle: guarded(({ req, res, q, send }) => {
        const name = q.get("filename") ?? "";
        if (!FILE_NAME.test(name)) return send(res, 400, { detail: "bad filename" });
        return send(res, 200, {
          url: `http://127.0.0.1:${req.socket.localPort}/audio/file/${encodeURIComponent(name)}?sig=e2e`,
        });
      }),
    },
    {
      method: "GET",
      path: /^\/audio\/file\/([\w.-]{1,120})$/,
      public: true,
      handle: ({ res, q }) => {
        if (q.get("sig") !== "e2e") {
          res.writeHead(403);
          return res.end();
        }
        const wav = silentWav();
        res.writeHead(200, {
          "Content-Type": "audio/wav",
          "Content-Length": wav.length,
          "Access-Control-Allow-Origin": "*",
        });
        res.end(wav);
      },
    },
    {
      method: "GET",
      path: "/recording/recap",
      handle: guarded(({ res, state, q, send }) => {
        const r = docOf(state, q);
        return r ? send(res, 200, { recap: r }) : send(res, 404, { detail: "no recap" });
      }),
    },
    {
      method: "POST",
      path: "/recording/notes",
      handle: guarded(
        ({ res, b, send }) =>
          b.doc_id === undefined || typeof b.text !== "string"
            ? send(res, 422, { detail: "doc_id and text" })
            : send(res, 200, { ok: true }),
        { json: true },
      ),
    },
    {
      method: "POST",
      path: "/recording/speakers",
      handle: guarded(
        ({ res, state, b, send }) => {
          const r = state.rec.docs[String(b.doc_id)];
          if (!r || !b.mapping || typeof b.mapping !== "object")
            return send(res, 422, { detail: "doc_id and mapping" });
          state.rec.speakers.push(b);
          const applied = {};
          for (const [label, name] of Object.entries(b.mapping)) {
            if (typeof name !== "string" || name.trim() === "" || name === "Fehler") continue;
            applied[label] = name;
            for (const s of r.sprecher) if (s.label === label) s.name = name;
            for (const t of r.beitraege) if (t.sprecher === label) t.sprecher = name;
          }
          return send(res, 200, { applied });
        },
        { json: true },
      ),
    },
    {
      method: "GET",
      path: "/recording/recap/termine",
      handle: guarded(({ res, state, q, send }) => {
        const id = String(q.get("doc_id") ?? "");
        if (!state.rec.docs[id]) return send(res, 404, { detail: "no recap" });
        const kandidaten = [
          { eventId: "e1", titel: "Jour fixe", abstandMin: 0, teilnehmerZahl: 3 },
          { eventId: "e2", titel: "Vertriebsrunde", abstandMin: 25, teilnehmerZahl: 0 },
        ];
        const a = state.rec.assigned[id];
        const aktuell =
          a && a !== "none" ? { eventId: a, titel: kandidaten.find((k) => k.eventId === a)?.titel ?? a } : null;
        return send(res, 200, { kandidaten, aktuell, ohneTermin: a === "none" });
      }),
    },
    {
      method: "POST",
      path: "/recording/recap/termin",
      handle: guarded(
        ({ res, state, b, send }) => {
          const id = String(b.doc_id ?? "");
          const r = state.rec.docs[id];
          if (!r || (b.event_id !== null && typeof b.event_id !== "string"))
            return send(res, 422, { detail: "doc_id and event_id" });
          state.rec.assigned[id] = b.event_id ?? "none";
          return send(res, 200, { ok: true, recap: r });
        },
        { json: true },
      ),
    },
    {
      method: "GET",
      path: "/recording/recap/share/wege",
      handle: guarded(({ res, send }) =>
        send(res, 200, {
          wege: [
            { weg: "graph", bereit: false, absender: null },
            { weg: "resend", bereit: true, absender: "recap@marlix.app" },
          ],
        }),
      ),
    },
    {
      method: "POST",
      path: "/recording/recap/share",
      handle: guarded(
        ({ res, state, b, send }) => {
          if (!state.rec.docs[String(b.doc_id)] || !Array.isArray(b.an) || b.an.length === 0)
            return send(res, 422, "doc_id and an required");
          state.rec.shares.push(b);
          return send(res, 200, { ok: true, weg: "resend", absender: "recap@marlix.app" });
        },
        { json: true },
      ),
    },
    {
      method: "GET",
      path: "/recording/recap/export",
      handle: guarded(({ res, state, q, send }) => {
        const r = docOf(state, q);
        const format = q.get("format");
        if (!r || !["md", "pdf", "docx"].includes(format)) return send(res, 422, { detail: "doc_id and format" });
        state.rec.exports.push(Object.fromEntries(q));
        res.writeHead(200, {
          "Content-Type": "application/octet-stream",
          "Content-Disposition": `attachment; filename="Recap.${format}"`,
        });
        res.end(`# ${r.titel}\n`);
      }),
    },
    {
      method: "POST",
      path: "/calendar/briefing",
      handle: guarded(
        ({ res, state, b, send }) => {
          if (typeof b.event_id !== "string" || !Array.isArray(b.attendees))
            return send(res, 422, { detail: "event_id and attendees" });
          return state.rec.briefing ? send(res, 200, state.rec.briefing) : send(res, 404, { detail: "no briefing" });
        },
        { json: true },
      ),
    },
    {
      method: "GET",
      path: "/ingest/status",
      handle: guarded(({ res, state, send }) => {
        ingestUploads(state);
        const key = state.rec.order[state.rec.order.length - 1];
        const p = key ? state.rec.processed[key] : null;
        const recording = p
          ? {
              started_at: p.started_at,
              running: false,
              phase: "done",
              error_message: null,
              doc_id: p.doc_id,
              doc_ts: nowSec(),
              title: p.title,
            }
          : undefined;
        return send(res, 200, { running: false, ever_started: true, ...(recording ? { recording } : {}) });
      }),
    },
  ],
};
