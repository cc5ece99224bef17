// The documents' operations on the knowledge server: raw text, tables, originals, thumbnails,
// context, graph images and published pages.
import { dispositionFilename, readJson, read, sendOrThrow, saveBlob, type Req } from "../lib/api/knowledgeRequest";
import * as v from "valibot";
import { optional, type Schema } from "../lib/api/answers";
import type { JsonRecord, Open } from "../lib/api/records";

/** Document answers read by the document previews. */
export type DocumentRaw = JsonRecord;
export type DocumentSheet = JsonRecord;
/** One message of a conversation; the one the preview opened is `is_target`. */
export interface ConversationMessage {
  doc_id?: number;
  author?: string;
  direction?: string;
  timestamp?: string;
  content?: string;
  is_target?: boolean;
}

/** The messages around a chat message, the message itself among them. */
export type SourceContext = Open<{ messages: ConversationMessage[] }>;
export type PublishedPage = JsonRecord;

export async function fetchDocumentRaw(id: number | string): Promise<DocumentRaw> {
  return readJson(await sendOrThrow("/documents/" + id + "/raw", { auth: "serviceKey" }, "raw fetch"));
}

export async function fetchDocumentSheet(
  id: number | string,
  { bust }: { bust?: boolean } = {},
): Promise<DocumentSheet> {
  const request: Req = { auth: "serviceKey" };
  if (bust) {
    request.query = { _v: Date.now() };
    request.noCache = true;
  }
  return readJson(await sendOrThrow("/documents/" + id + "/sheet", request, "sheet fetch"));
}

export async function fetchDocumentOriginal(id: number | string, { bust }: { bust?: boolean } = {}) {
  const request: Req = { auth: "serviceKey" };
  if (bust) {
    request.query = { _v: Date.now() };
    request.noCache = true;
  }
  const res = await sendOrThrow("/documents/" + id + "/original", request, "original fetch");
  return {
    blob: await res.blob(),
    mime: res.headers.get("Content-Type") || "application/octet-stream",
    filename: dispositionFilename(res.headers.get("Content-Disposition"), `document-${id}`),
  };
}

export async function downloadDocument(id: number | string): Promise<boolean> {
  try {
    const { blob, filename } = await fetchDocumentOriginal(id, { bust: true });
    saveBlob(blob, filename || `artefakt-${id}`, 2000);
    return true;
  } catch {
    return false;
  }
}

function headerText(res: Response, name: string): string | null {
  const v = res.headers.get(name);
  if (v === null) return null;
  try {
    return decodeURIComponent(v);
  } catch {
    return v;
  }
}

function headerInt(res: Response, name: string): number | null {
  const v = res.headers.get(name);
  if (v === null) return null;
  const n = parseInt(v, 10);
  return Number.isNaN(n) ? null : n;
}

export async function fetchDocumentThumbnail(id: number | string, size = 256) {
  const res = await sendOrThrow(
    "/documents/" + id + "/thumbnail",
    { auth: "serviceKey", query: { size, v: 5 } },
    "thumbnail",
  );
  return {
    blob: await res.blob(),
    filename: headerText(res, "X-Doc-Filename"),
    pages: headerInt(res, "X-Doc-Pages"),
    size: headerInt(res, "X-Doc-Size"),
    snippet: headerText(res, "X-Doc-Snippet"),
    hasThumb: res.headers.get("X-Doc-Has-Thumb") !== "0",
  };
}

const text = optional(v.string());

/** The context needs its list of messages; each message's parts may be missing. */
const sourceContextSchema = v.looseObject({
  messages: v.array(
    v.looseObject({
      doc_id: optional(v.number()),
      author: text,
      direction: text,
      timestamp: text,
      content: text,
      is_target: optional(v.boolean()),
    }),
  ),
}) satisfies Schema<SourceContext>;

export async function fetchSourceContext(id: number | string, window = 6) {
  return read<SourceContext | null>(
    null,
    "/documents/" + id + "/context",
    { auth: "serviceKey", query: { window } },
    sourceContextSchema,
  );
}

export async function fetchGraphImage(url: string): Promise<string> {
  const res = await sendOrThrow("/graph-image", { auth: "serviceKey", query: { url } }, "graph-image");
  return URL.createObjectURL(await res.blob());
}

export async function publishPage(docId: number | string, expiresInDays = 30): Promise<PublishedPage> {
  return readJson(
    await sendOrThrow(
      "/pages/publish",
      { method: "POST", json: { doc_id: docId, expires_in_days: expiresInDays } },
      "publish",
    ),
  );
}
