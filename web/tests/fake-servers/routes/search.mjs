// Global search in both modes and the chat context of a hit.

const NOW_S = Math.floor(Date.parse("2026-12-16T09:00:00Z") / 1000);

/** Hits by group; every preview kind of the documents has one. */
export const HITS = {
  mail: [
    {
      id: "m1",
      doc_id: 101,
      title: "Angebot Q3 Projekt Nordlicht",
      snippet: "anbei das Angebot für Projekt Nordlicht",
      source_kind: "outlook",
      sender: "Jana Berg",
    },
  ],
  calendar: [
    {
      id: "e1",
      title: "Jour fixe Nordlicht",
      snippet: "Wöchentlicher Abgleich Projekt Nordlicht",
      source_kind: "calendar",
      when: NOW_S,
      permalink: "https://outlook.office.com/calendar/item/e1",
    },
    {
      id: "e2",
      title: "Nordlicht Review",
      snippet: "Review in Millisekunden",
      source_kind: "calendar",
      when: NOW_S * 1000,
    },
  ],
  todos: [{ id: 7, title: "Nordlicht Angebot prüfen", snippet: "bis Freitag", source_kind: "manual" }],
  files: [
    {
      doc_id: 104,
      filename: "Quartalsbericht.pdf",
      snippet: "Quartalsbericht Projekt Nordlicht",
      source_kind: "sharepoint",
    },
    {
      doc_id: 105,
      filename: "Whiteboard.png",
      title: "Whiteboard.png",
      snippet: "Skizze Nordlicht",
      source_kind: "upload",
    },
    { doc_id: 106, filename: "Budget Nordlicht.xlsx", snippet: "Budget", source_kind: "sharepoint" },
    { doc_id: 107, filename: "Protokoll Nordlicht.docx", snippet: "Protokoll", source_kind: "sharepoint" },
    { doc_id: 109, filename: "Kaputt.pdf", snippet: "Nordlicht kaputt", source_kind: "upload" },
    {
      filename: "Nordlicht ohne Dokument.pdf",
      snippet: "Nur ein Verweis",
      source_kind: "dropbox",
      permalink: "https://dropbox.example/x",
    },
  ],
  messages: [
    {
      doc_id: 102,
      title: "Tom Weiß",
      snippet: "Können wir Projekt Nordlicht morgen besprechen?",
      source_kind: "teams",
      sender: "Tom Weiß",
    },
    {
      doc_id: 108,
      title: "Lea Sommer",
      snippet: "Nordlicht-Deploy ist durch.",
      source_kind: "slack",
      sender: "Lea Sommer",
    },
  ],
  recordings: [
    { doc_id: 103, title: "Kundengespräch Nordlicht", snippet: "Angebot bis Freitag", source_kind: "recording" },
  ],
  chat: [{ id: 31, title: "Was ist der Stand bei Nordlicht?", snippet: "Stand Nordlicht", source_kind: "chat" }],
};

const CONTEXT = {
  31: [
    { id: 30, role: "assistant", content: "Wie kann ich helfen?", created_at: NOW_S - 120 },
    { id: 31, role: "USER", content: "Was ist der Stand bei Nordlicht?", created_at: NOW_S - 60 },
    { id: 32, role: "assistant", content: "Das Angebot geht Freitag raus.", created_at: NOW_S },
  ],
};

function matches(hit, term) {
  return [hit.title, hit.filename, hit.snippet].some((v) => typeof v === "string" && v.toLowerCase().includes(term));
}

export default {
  routes: [
    {
      method: "GET",
      path: "/search/global",
      handle({ res, q, send, state }) {
        const query = q.get("q") ?? "";
        const mode = q.get("mode") === "full" ? "full" : "keyword";
        const limit = Math.max(1, Math.min(50, Number(q.get("limit")) || 8));
        const term = query.trim().toLowerCase();
        const groups = {};
        for (const [key, hits] of Object.entries(HITS)) {
          const found = hits.filter((h) => matches(h, term)).slice(0, limit);
          if (found.length) groups[key] = found;
        }
        const answer = { query, mode, groups };
        if (mode === "full") answer.search_query = `${query} Projekt`;
        // A test can make one query answer late to show the stale-answer guard.
        const delay = state.searchDelays?.[term] ?? 0;
        setTimeout(() => send(res, 200, answer), delay);
      },
    },
    {
      method: "GET",
      path: "/search/chat-context",
      handle({ res, q, send }) {
        const turns = CONTEXT[Number(q.get("turn_id"))] ?? [];
        return send(res, 200, { turns: turns.slice(0, Number(q.get("window")) * 2 + 1 || 1) });
      },
    },
  ],
};
