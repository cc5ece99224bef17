// Requests to the knowledge server, shared by the features' operations (each feature's api.ts).
// Every path is appended to the current server address; each operation keeps its own failure
// style (fallback value, result record, or a thrown error naming the operation and status).
import {
  bodyText,
  errorMessage,
  fetchWithRetry,
  serverUrl,
  serviceKeyHeaders,
  sessionHeaders,
  type RetryOptions,
} from "./core";
import type { JsonRecord } from "./records";
import { AnswerShapeError, answerJson, checkAnswer, type Schema } from "./answers";

/**
 * How an operation reads its answer: a schema that checks the whole JSON value, or a function
 * that picks fields of the answer's record (the record itself is checked to be an object; the
 * fields it reads with `list` are checked to be lists).
 */
export type Shape<T> = Schema<T> | ((j: JsonRecord) => T);

/** Which credentials a request carries: the user's session, the static service key, or none. */
export type Auth = "session" | "serviceKey" | "none";
type Query = Record<string, string | number | boolean | null | undefined>;

export interface Req {
  method?: string;
  auth?: Auth;
  query?: Query;
  /** A body sent as JSON. */
  json?: unknown;
  body?: BodyInit;
  retry?: RetryOptions | true;
  timeoutMs?: number;
  noCache?: boolean;
}

function headersFor(auth: Auth, json: boolean): Record<string, string> {
  const base = auth === "session" ? sessionHeaders() : auth === "serviceKey" ? serviceKeyHeaders() : {};
  return json ? { ...base, "Content-Type": "application/json" } : base;
}

/** Builds "?a=1&b=2"; values are URI-component encoded, absent ones left out. */
export function queryString(query?: Query): string {
  if (!query) return "";
  const parts: string[] = [];
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null) continue;
    parts.push(`${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`);
  }
  return parts.length ? "?" + parts.join("&") : "";
}

/** One request to the knowledge server (headers are built first: no user id, no request). */
export async function send(path: string, request: Req = {}): Promise<Response> {
  const hasJson = request.json !== undefined;
  const init: RequestInit = {
    method: request.method ?? "GET",
    headers: headersFor(request.auth ?? "session", hasJson),
    body: hasJson ? JSON.stringify(request.json) : request.body,
  };
  if (request.noCache) init.cache = "no-store";
  const url = serverUrl + path + queryString(request.query);
  if (request.retry) return fetchWithRetry(url, init, request.retry === true ? {} : request.retry);
  if (request.timeoutMs) return timedRequest(url, init, request.timeoutMs);
  return fetch(url, init);
}

/**
 * One request whose time limit covers the whole answer: the headers and the
 * body (read here, while the limit runs), so a server that trickles is cut off too.
 */
async function timedRequest(url: string, init: RequestInit, timeoutMs: number): Promise<Response> {
  const ctl = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      ctl.abort();
      reject(new DOMException("The request took too long", "TimeoutError"));
    }, timeoutMs);
  });
  const whole = (async () => {
    const res = await fetch(url, { ...init, signal: ctl.signal });
    const body = await res.arrayBuffer();
    return new Response(body.byteLength > 0 ? body : null, {
      status: res.status,
      statusText: res.statusText,
      headers: res.headers,
    });
  })();
  try {
    return await Promise.race([whole, expired]);
  } finally {
    clearTimeout(timer);
    whole.catch(() => {});
  }
}

/**
 * The answer's JSON record. An empty body reads as {} (a write that answers nothing); a body that
 * is not JSON, or JSON that is not an object, throws `AnswerShapeError`.
 */
export async function readJson(res: Response): Promise<JsonRecord> {
  const t = await bodyText(res);
  if (t.trim() === "") return {};
  let j: unknown;
  try {
    j = JSON.parse(t);
  } catch {
    throw new AnswerShapeError(res.status, `not JSON: ${t.slice(0, 60)}`);
  }
  if (j === null || typeof j !== "object" || Array.isArray(j)) throw new AnswerShapeError(res.status, "not a record");
  return j as JsonRecord;
}

/**
 * Reads a 2xx answer by its shape; an answer that does not fit throws `AnswerShapeError`. A read
 * needs a body; a write whose success the status already says may answer nothing (`emptyOk`).
 */
export async function readShape<T>(res: Response, shape: Shape<T>, emptyOk = false): Promise<T> {
  if (typeof shape !== "function") return checkAnswer(shape, await answerJson(res), res.status);
  const j = emptyOk ? await readJson(res) : await answerJson(res);
  if (j === null || typeof j !== "object" || Array.isArray(j)) throw new AnswerShapeError(res.status, "not a record");
  try {
    return shape(j as JsonRecord);
  } catch (e) {
    if (e instanceof ShapeMismatch) throw new AnswerShapeError(res.status, e.message);
    throw e;
  }
}

/** Fallback style: any failure (non-2xx, thrown, an answer of the wrong shape) gives the fallback. */
export async function read<T>(fallback: T, path: string, request: Req, shape: Shape<T>): Promise<T> {
  try {
    const res = await send(path, request);
    if (!res.ok) return fallback;
    return await readShape(res, shape);
  } catch {
    return fallback;
  }
}

/** Non-2xx and an answer of the wrong shape give the fallback; a thrown request reaches the caller. */
export async function readOrThrow<T>(fallback: T, path: string, request: Req, shape: Shape<T>): Promise<T> {
  const res = await send(path, request);
  if (!res.ok) return fallback;
  try {
    return await readShape(res, shape);
  } catch (e) {
    if (e instanceof AnswerShapeError) return fallback;
    throw e;
  }
}

/** The status of an answer that was not 2xx, for callers that tell a refused session apart. */
export class HttpStatusError extends Error {
  constructor(readonly status: number) {
    super(`HTTP ${status}`);
    this.name = "HttpStatusError";
  }
}

/** Any failure reaches the caller: a non-2xx answer as `HttpStatusError`, so "failed" is never "empty". */
export async function readOrFail<T>(path: string, request: Req, shape: Shape<T>): Promise<T> {
  const res = await send(path, request);
  if (!res.ok) throw new HttpStatusError(res.status);
  return readShape(res, shape);
}

/** "HTTP <status>". */
export async function statusError(res: Response) {
  return `HTTP ${res.status}`;
}
/** "HTTP <status>: " and the start of the answer's body. */
export async function statusBodyError(res: Response) {
  return `HTTP ${res.status}: ${(await bodyText(res)).slice(0, 200)}`;
}
/** The detail of an error answer: its JSON "detail" when present, else the body text. */
export async function detailText(res: Response): Promise<string> {
  const t = await bodyText(res);
  try {
    const j = JSON.parse(t);
    if (j && typeof j === "object" && "detail" in j && j.detail !== undefined && j.detail !== null) {
      return typeof j.detail === "string" ? j.detail : JSON.stringify(j.detail);
    }
  } catch {
    /* plain text */
  }
  return t;
}
/** "HTTP <status>: " and the start of the answer's detail. */
export function detailError(status: number, detail: string) {
  return `HTTP ${status}: ${detail.slice(0, 240)}`;
}

/** A field of an answer that is not what the operation reads (see `readShape`). */
class ShapeMismatch extends Error {}

/** A list field of an answer: the list, or [] when it is absent or null; anything else is a failure. */
export function list<T = JsonRecord>(v: unknown): T[] {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v)) throw new ShapeMismatch(`a list was expected, got ${typeof v}`);
  return v as T[];
}

/** A POST whose outcome is a record: `{ ok: true, …picked }`, or `{ ok: false, error }` with the status and detail. */
export async function postForResult<T extends object>(path: string, body: unknown, shape: Shape<T>) {
  try {
    const res = await send(path, { method: "POST", json: body });
    if (!res.ok) return { ok: false as const, error: detailError(res.status, await detailText(res)) };
    return { ok: true as const, ...(await readShape(res, shape, true)) };
  } catch (e) {
    return { ok: false as const, error: errorMessage(e) };
  }
}

/** Whether a request succeeded (a thrown error is `false`, logged with `warn` when given). */
export async function succeeded(path: string, request: Req, warn?: string): Promise<boolean> {
  try {
    const res = await send(path, request);
    return res.ok;
  } catch (e) {
    if (warn) console.warn(warn, e);
    return false;
  }
}

/**
 * File name from a Content-Disposition: the extended form first (UTF-8, an optional language
 * tag), then the quoted one, then a bare token.
 */
export function dispositionFilename(header: string | null, fallback: string): string {
  if (header) {
    const ext = /filename\*\s*=\s*UTF-8'[^';]*'([^;]*)/i.exec(header);
    if (ext) {
      try {
        const name = decodeURIComponent(ext[1].trim());
        if (name) return name;
      } catch {
        /* a broken escape: the plain form below */
      }
    }
    const quoted = /filename\s*=\s*"((?:[^"\\]|\\.)*)"/i.exec(header);
    if (quoted && quoted[1]) return quoted[1].replace(/\\(.)/g, "$1");
    const bare = /filename\s*=\s*([^";\s][^;]*)/i.exec(header);
    if (bare) return bare[1].trim();
  }
  return fallback;
}

/** Saves a blob under a name through a temporary download link; the address is released later. */
export function saveBlob(blob: Blob, name: string, releaseAfterMs: number): void {
  const href = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = href;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(href), releaseAfterMs);
}

/** A request whose non-2xx answer throws an error naming the operation and the status. */
export async function sendOrThrow(path: string, request: Req, name: string): Promise<Response> {
  const res = await send(path, request);
  if (!res.ok) throw new Error(`${name} ${res.status}`);
  return res;
}
