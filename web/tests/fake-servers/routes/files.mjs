// Files: composer attachments and their status stream, the file store (dropped files, the
// duplicate check by content hash), and the documents the previews and the viewer read
// (a recording's audio is signed and served by recordings.mjs).
import { createHash } from "node:crypto";
import { deflateSync } from "node:zlib";

const EXPOSE = "Content-Disposition, X-Doc-Filename, X-Doc-Pages, X-Doc-Size, X-Doc-Snippet, X-Doc-Has-Thumb";

// ---- small generated fixtures --------------------------------------------------------

/** A one-page PDF with a line of text (offsets of the cross-reference table computed). */
export function tinyPdf(text = "Quartalsbericht Projekt Nordlicht") {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    null,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  const stream = `BT /F1 14 Tf 20 100 Td (${text.replace(/[()\\]/g, "")}) Tj ET`;
  objects[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

/** A small two-colour PNG. */
export function tinyPng(size = 24) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 2; // RGB
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = [0];
    for (let x = 0; x < size; x++) row.push(...(x < size / 2 ? [79, 70, 229] : [245, 158, 11]));
    rows.push(Buffer.from(row));
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", ihdr),
    pngChunk("IDAT", deflateSync(Buffer.concat(rows))),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

// ---- documents ------------------------------------------------------------------------

export const DOCS = {
  101: {
    raw: {
      source_kind: "outlook",
      filename: "Angebot Q3.eml",
      content: "Hallo Anna,\n\nanbei das **Angebot** für Projekt Nordlicht.\n\nViele Grüße\nJana",
      metadata: {
        subject: "Angebot Q3 Projekt Nordlicht",
        sender_name: "Jana Berg",
        sender: "jana@kunde.de",
        to: ["anna@example.com", "tom@example.com"],
        cc: "chef@kunde.de",
        timestamp: "2026-12-15T09:12:00Z",
      },
    },
  },
  102: {
    raw: {
      source_kind: "teams",
      filename: "Teams-Nachricht",
      content: "Können wir Projekt Nordlicht morgen besprechen?",
      metadata: {
        sender_name: "Tom Weiß",
        sender: "tom@example.com",
        chat_label: "Projekt Nordlicht",
        timestamp: "2026-12-14T16:40:00Z",
      },
    },
    context: {
      messages: [
        {
          doc_id: 201,
          author: "Tom Weiß",
          direction: "inbound",
          timestamp: "2026-12-14T16:38:00Z",
          content: "Hi Anna!",
          is_target: false,
        },
        {
          doc_id: 102,
          author: "Tom Weiß",
          direction: "inbound",
          timestamp: "2026-12-14T16:40:00Z",
          content: "Können wir Projekt Nordlicht morgen besprechen?",
          is_target: true,
        },
        {
          doc_id: 202,
          author: "Anna",
          direction: "outbound",
          timestamp: "2026-12-14T16:45:00Z",
          content: "Gern, 10 Uhr?",
          is_target: false,
        },
      ],
    },
  },
  103: {
    raw: {
      source_kind: "recording",
      filename: "Kundengespräch",
      content:
        "## Zusammenfassung\n\nDer Kunde will das Angebot für Projekt Nordlicht bis Freitag.\n\n## Transcript\n\nSpeaker A: Guten Morgen zusammen.\nAnna: Wir brauchen das Angebot bis Freitag.\nJana: Das Budget für Nordlicht steht.",
      metadata: { audio_path: "recordings/2026/kundengespraech.WAV" },
    },
  },
  104: {
    raw: {
      source_kind: "upload",
      filename: "Quartalsbericht.pdf",
      content: "Quartalsbericht Projekt Nordlicht (Text)",
    },
    original: () => ({ type: "application/pdf", body: tinyPdf() }),
  },
  105: {
    raw: { source_kind: "upload", filename: "Whiteboard.png", content: "" },
    original: () => ({ type: "image/png", body: tinyPng() }),
  },
  106: {
    raw: { source_kind: "upload", filename: "Budget Nordlicht.xlsx", content: "| Posten | Betrag |" },
    original: () => ({
      type: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
      body: Buffer.from("PK fake xlsx"),
    }),
    sheet: {
      sheets: [
        {
          name: "Budget",
          headers: ["Posten", "Betrag"],
          rows: [
            ["Design", "12000"],
            ["Entwicklung", "48000"],
          ],
          header_fills: ["1F4E78", "#1F4E78"],
          row_fills: [
            ["FFFF00", null],
            [null, "000000"],
          ],
          truncated: true,
        },
        { name: "", headers: [], rows: [["ohne Kopf"]] },
      ],
    },
  },
  107: {
    raw: {
      source_kind: "upload",
      filename: "Protokoll Nordlicht.docx",
      content: "# Protokoll\n\n- Punkt eins\n- Punkt zwei",
      raw_url: "https://files.example.com/protokoll.docx",
    },
    original: () => ({
      type: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      body: Buffer.from("PK fake docx"),
    }),
  },
  108: {
    raw: {
      source_kind: "slack",
      filename: "Slack-Nachricht",
      content: "Nordlicht-Deploy ist durch.",
      metadata: { sender_name: "Lea Sommer", timestamp: "2026-12-13T08:00:00Z" },
    },
    context: { messages: [] },
  },
  109: {
    raw: { source_kind: "upload", filename: "Kaputt.pdf", content: "Nur der Text des kaputten PDFs." },
    original: () => ({ type: "application/pdf", body: Buffer.from("%PDF-1.4 not really") }),
  },
};

// ---- multipart ------------------------------------------------------------------------------

/** The parts of a multipart body: name, file name and bytes. */
export function parseMultipart(req, body) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(String(req.headers["content-type"] ?? ""));
  if (!m) return null;
  const boundary = Buffer.from("--" + (m[1] ?? m[2]));
  const parts = [];
  let at = body.indexOf(boundary);
  while (at >= 0) {
    const start = at + boundary.length;
    if (body.slice(start, start + 2).toString() === "--") break;
    const next = body.indexOf(boundary, start);
    if (next < 0) break;
    const chunk = body.slice(start + 2, next - 2);
    const split = chunk.indexOf("\r\n\r\n");
    const head = chunk.slice(0, split).toString("utf8");
    const name = /name="([^"]*)"/i.exec(head)?.[1];
    const filename = /filename="([^"]*)"/i.exec(head)?.[1];
    parts.push({ name, filename, head, data: chunk.slice(split + 4) });
    at = next;
  }
  return parts;
}

// A desktop build without a configured service key sends an empty bearer; the scheme must be there.
function bearerOk(req) {
  return /^Bearer\b/.test(String(req.headers.authorization ?? ""));
}

const INDEX_DELAY_MS = 700;

function listing(state) {
  const now = Date.now();
  for (const f of state.files.dropped) {
    // A dropped file named "endlos…" stays being indexed (the state the idle benchmark measures).
    if (/^endlos/i.test(f.filename)) continue;
    if (!f.indexed && f.status !== "failed" && now - f.at >= INDEX_DELAY_MS) {
      f.indexed = true;
      f.status = "indexed";
    }
  }
  return state.files.dropped.map(({ id, filename, path, indexed, status }) => ({
    id,
    filename,
    path,
    indexed,
    status,
  }));
}

function original(ctx, d) {
  if (!d?.original) return ctx.send(ctx.res, 404, { detail: "not_found" });
  const o = d.original();
  ctx.res.writeHead(200, {
    "Content-Type": o.type,
    "Content-Disposition": `attachment; filename="${d.raw.filename}"`,
    "Access-Control-Expose-Headers": EXPOSE,
    "Content-Length": o.body.length,
  });
  ctx.res.end(o.body);
}

export default {
  init(state) {
    state.files = {
      dropped: [],
      hashes: new Set(),
      attached: [],
      nextDoc: 500,
      streams: [],
      docs: {},
      holdUploads: false,
    };
  },
  routes: [
    {
      method: "POST",
      path: "/chat/attach",
      async handle(ctx) {
        const { req, res, state, body, send } = ctx;
        if (!bearerOk(req)) return send(res, 401, { detail: "missing key" });
        const parts = parseMultipart(req, body);
        const file = parts?.find((p) => p.name === "file" && p.filename !== undefined);
        if (!file) return send(res, 422, { detail: "file missing" });
        const kind = parts.find((p) => p.name === "kind")?.data.toString("utf8");
        const name = file.filename;
        if (kind === "ablage") {
          if (/fail/i.test(name)) return send(res, 500, { detail: "index failed" });
          state.files.hashes.add(createHash("sha256").update(file.data).digest("hex"));
          const failed = /\.(mp4|mov)$/i.test(name);
          state.files.dropped.unshift({
            id: state.files.nextDoc++,
            filename: name,
            path: `/data/${ctx.user}/indexed/Connect/Ablage/${name}`,
            indexed: false,
            status: failed ? "failed" : /scan/i.test(name) ? "extracting_heavy" : "extracting",
            at: Date.now(),
          });
          return send(res, 200, { ok: true });
        }
        const docId = state.files.nextDoc++;
        state.files.attached.push({ docId, name, bytes: file.data.length, user: ctx.user });
        // A file named "langsam…" is answered only once the test clears state.files.holdUploads.
        if (/langsam/i.test(name))
          for (let i = 0; i < 600 && state.files.holdUploads; i++) await new Promise((r) => setTimeout(r, 25));
        // The attachment becomes a document of its own, which sent messages preview.
        const type = String(/content-type:\s*([^\r\n;]+)/i.exec(file.head)?.[1] ?? "application/octet-stream");
        state.files.docs[docId] = {
          raw: {
            source_kind: "upload",
            filename: name,
            content: type.startsWith("text/") ? file.data.toString("utf8") : "",
          },
          original: () => ({ type, body: file.data }),
        };
        if (/kaputt/i.test(name))
          return send(res, 200, { status: "failed", doc_id: docId, error: "Kein Text gefunden" });
        if (/kurz/i.test(name)) return send(res, 200, { status: "truncated", doc_id: docId, tokens: 900 });
        return send(res, 200, {
          status: /scan/i.test(name) ? "extracting_heavy" : "extracting",
          doc_id: docId,
          tokens: 0,
        });
      },
    },
    {
      method: "GET",
      path: "/chat/attach/stream",
      public: true,
      handle(ctx) {
        const { res, q, state, send } = ctx;
        if (!q.has("token") || !q.get("user_id") || !q.get("doc_ids"))
          return send(res, 401, { detail: "missing token" });
        res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
        state.files.streams.push({ doc_ids: q.get("doc_ids"), user: q.get("user_id") });
        const attached = state.files.attached.find((a) => String(a.docId) === q.get("doc_ids"));
        res.write(ctx.sseFrame("attach_status", { status: "extracting" }));
        const timer = setTimeout(
          () => {
            res.write(ctx.sseFrame("attach_status", { status: "ready", tokens: 1234 }));
            res.end(ctx.sseFrame("done", {}));
          },
          attached && /scan/i.test(attached.name) ? 900 : 300,
        );
        res.on("close", () => clearTimeout(timer));
      },
    },
    {
      method: "GET",
      path: "/files/exists",
      handle: ({ res, q, state, send }) => send(res, 200, { exists: state.files.hashes.has(q.get("hash") ?? "") }),
    },
    {
      method: "GET",
      path: "/files/dropped",
      handle: ({ res, state, send }) => send(res, 200, { files: listing(state) }),
    },
    {
      method: "GET",
      path: /^\/documents\/(\d+)\/(raw|original|sheet|thumbnail|context)$/,
      handle(ctx) {
        const { res, send, match, req } = ctx;
        if (!bearerOk(req)) return send(res, 401, { detail: "missing key" });
        const id = Number(match[1]);
        const d = DOCS[id] ?? ctx.state.files.docs[id];
        if (!d) return send(res, 404, { detail: "not_found" });
        switch (match[2]) {
          case "raw":
            return send(res, 200, d.raw);
          case "original":
            return original(ctx, d);
          case "sheet":
            return d.sheet ? send(res, 200, d.sheet) : send(res, 404, { detail: "no sheet" });
          case "context":
            return d.context ? send(res, 200, d.context) : send(res, 404, { detail: "no context" });
          case "thumbnail": {
            if (!d.original || d.original().type !== "image/png") return send(res, 404, { detail: "no thumbnail" });
            const png = tinyPng(16);
            res.writeHead(200, {
              "Content-Type": "image/png",
              "X-Doc-Filename": encodeURIComponent(d.raw.filename),
              "X-Doc-Has-Thumb": "1",
              "Access-Control-Expose-Headers": EXPOSE,
            });
            return res.end(png);
          }
        }
      },
    },
  ],
};
