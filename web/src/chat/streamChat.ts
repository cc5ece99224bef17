// The chat request and its event stream. The answer is a POST, so the browser's event-source
// object cannot read it: the body is split into blocks here.
import { MAINTENANCE_ERROR } from "../lib/config";
import { bodyText, serverUrl, sessionHeaders } from "../lib/api/core";
import type { ChatSource, StatusExtras, StreamHandlers, StreamOptions } from "./types";

export { MAINTENANCE_ERROR };

export interface StreamEvent {
  name: string;
  data: string;
}

/** One block of the stream (the text between blank lines), or null when it carries no data. */
export function parseBlock(block: string): StreamEvent | null {
  let name = "message";
  let data = "";
  for (const line of block.split("\n")) {
    if (line.startsWith("event:")) name = line.slice(6).trim();
    else if (line.startsWith("data:")) data += line.slice(5).trim();
  }
  return data === "" ? null : { name, data };
}

/**
 * Splits decoded text into events. Blocks end at two line feeds; whatever is left without a
 * closing blank line when the stream ends is never handed out.
 */
export class EventStreamSplitter {
  private buffer = "";

  push(text: string): StreamEvent[] {
    this.buffer += text;
    const out: StreamEvent[] = [];
    let at: number;
    while ((at = this.buffer.indexOf("\n\n")) >= 0) {
      const block = this.buffer.slice(0, at);
      this.buffer = this.buffer.slice(at + 2);
      const ev = parseBlock(block);
      if (ev) out.push(ev);
    }
    return out;
  }
}

const text = (v: unknown, fallback = ""): string =>
  typeof v === "string" ? v : v === undefined || v === null ? fallback : String(v);
const textList = (v: unknown): string[] => (Array.isArray(v) ? v.map((x) => text(x)) : []);

function statusExtras(d: Record<string, unknown>): StatusExtras | undefined {
  const x: StatusExtras = {};
  for (const k of ["filename", "tool", "detail", "delta"] as const) if (typeof d[k] === "string") x[k] = d[k] as string;
  if (Array.isArray(d.tools)) x.tools = d.tools.filter((t): t is string => typeof t === "string");
  if (typeof d.documents === "number") x.documents = d.documents;
  if (typeof d.sources === "number") x.sources = d.sources;
  if (Array.isArray(d.kinds) && d.kinds.every((k) => typeof k === "string")) x.kinds = d.kinds as string[];
  return Object.keys(x).length ? x : undefined;
}

function source(s: unknown, i: number): ChatSource {
  const o = (s && typeof s === "object" ? s : {}) as Record<string, unknown>;
  const out: ChatSource = {
    number: typeof o.number === "number" ? o.number : typeof o.index === "number" ? o.index : i + 1,
    source_kind: text(o.source_kind),
    filename: text(o.filename),
    permalink: typeof o.permalink === "string" ? o.permalink : null,
    path: text(o.path),
    score: typeof o.score === "number" ? o.score : 0,
    reason: text(o.reason),
    doc_id: typeof o.doc_id === "number" ? o.doc_id : typeof o.document_id === "number" ? o.document_id : null,
    viewer_url: typeof o.viewer_url === "string" ? o.viewer_url : null,
  };
  if (typeof o.benutzt === "boolean") out.benutzt = o.benutzt;
  if (typeof o.stellen === "number") out.stellen = o.stellen;
  if (typeof o.chunk_snippet === "string") out.chunk_snippet = o.chunk_snippet;
  return out;
}

/** The sources of an event or a stored turn, in the chat's own record. */
export function normaliseSources(list: unknown): ChatSource[] {
  return Array.isArray(list) ? list.map(source) : [];
}

/** Hands one event to its handler; unknown names and data that is not JSON are dropped. */
export function dispatchStreamEvent(ev: StreamEvent, h: StreamHandlers): void {
  let raw: unknown;
  try {
    raw = JSON.parse(ev.data);
  } catch {
    return;
  }
  const d = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  switch (ev.name) {
    case "status":
      h.onStatus?.(text(d.phase), statusExtras(d));
      break;
    case "token":
      h.onToken?.(text(d.delta));
      break;
    case "sources":
      h.onSources?.(normaliseSources(d.sources));
      break;
    case "widget":
      h.onWidget?.({
        kind: d.kind,
        items: Array.isArray(d.items) ? d.items : [],
        count_total: d.count_total,
        truncated_to: d.truncated_to,
      });
      break;
    case "mail_draft":
      h.onMailDraft?.({ to: textList(d.to), cc: textList(d.cc), subject: text(d.subject), body: text(d.body) });
      break;
    case "calendar_draft": {
      const notes = text(d.notes);
      h.onCalendarDraft?.({
        title: text(d.title),
        start: text(d.start),
        end: text(d.end),
        ...(notes ? { notes } : {}),
        attendees: textList(d.attendees),
        online: Boolean(d.online),
      });
      break;
    }
    case "clarify":
      h.onClarify?.({
        question: text(d.question),
        options: textList(d.options),
        multi_select: Boolean(d.multi_select),
        allow_text: d.allow_text === undefined ? true : Boolean(d.allow_text),
      });
      break;
    case "done":
      h.onDone?.({
        session_id: typeof d.session_id === "number" ? d.session_id : null,
        answer: text(d.answer),
        query_log_id: d.query_log_id as number,
        confidence: d.confidence as number,
        replace_content: Boolean(d.replace_content),
      });
      break;
    case "error":
      h.onError?.(text(d.error, "unknown error"));
      break;
  }
}

/** The request body, its keys in the order the server documents them. */
export function chatRequestBody(
  message: string,
  sessionId: number | null,
  options: StreamOptions,
): Record<string, unknown> {
  const body: Record<string, unknown> = { message };
  if (sessionId !== null && sessionId !== undefined) body.session_id = sessionId;
  body.use_history = true;
  body.use_web = options.useWeb ?? false;
  body.attachment_doc_ids = options.attachmentDocIds ?? [];
  body.model = options.model;
  if (options.focusedDocId !== null && options.focusedDocId !== undefined) body.focused_doc_id = options.focusedDocId;
  body.mode = options.mode;
  return body;
}

/**
 * A stream that sends no byte for this long has stalled: the server is gone without closing it.
 * The status events of a long search or of the agent's steps come well within it.
 */
export const STREAM_IDLE_MS = 60_000;

/**
 * Sends a chat message and reads its event stream until the server closes it. Returns when the
 * stream has ended, also when it stalled (nothing arrived for `options.idleMs`, the answer stays
 * as far as it came); throws when the request or the reading fails at the network level or
 * `signal` aborts it.
 */
export async function streamChat(
  message: string,
  sessionId: number | null,
  handlers: StreamHandlers,
  signal?: AbortSignal,
  options: StreamOptions = {},
): Promise<void> {
  const idleMs = options.idleMs ?? STREAM_IDLE_MS;
  const own = new AbortController();
  const follow = () => own.abort(signal?.reason);
  if (signal?.aborted) follow();
  else signal?.addEventListener("abort", follow, { once: true });
  let stalled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const watch = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      stalled = true;
      own.abort();
    }, idleMs);
  };
  try {
    watch();
    const res = await fetch(serverUrl + "/chat/stream", {
      method: "POST",
      headers: { ...sessionHeaders(), "Content-Type": "application/json" },
      body: JSON.stringify(chatRequestBody(message, sessionId, options)),
      signal: own.signal,
    });
    if (res.status === 502 || res.status === 503) {
      handlers.onError?.(MAINTENANCE_ERROR);
      return;
    }
    if (!res.ok) {
      handlers.onError?.(`HTTP ${res.status}: ${(await bodyText(res)).slice(0, 200)}`);
      return;
    }
    if (!res.body) return;
    const reader = res.body.getReader();
    const decoder = new TextDecoder("utf-8");
    const splitter = new EventStreamSplitter();
    for (;;) {
      watch();
      const { done, value } = await reader.read();
      if (done) break;
      for (const ev of splitter.push(decoder.decode(value, { stream: true }))) dispatchStreamEvent(ev, handlers);
    }
  } catch (e) {
    if (!stalled) throw e;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", follow);
  }
}
