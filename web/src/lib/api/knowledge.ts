// Knowledge-server operations. Every path is appended to the current server
// address; each operation keeps its own failure style (fallback value, result
// record, or a thrown error naming the operation and status).
import { getLang } from "../../i18n/LocaleState";
import { appService } from "../../shell/services";
import {
  bodyText,
  errorMessage,
  fetchWithRetry,
  nativeBridge,
  serverUrl,
  serviceKeyHeaders,
  sessionHeaders,
  type RetryOptions,
} from "./core";
import type * as R from "./records";
import type { JsonRecord } from "./records";

type HeaderKind = "S" | "K" | "none";
type Query = Record<string, string | number | boolean | null | undefined>;

interface Req {
  method?: string;
  h?: HeaderKind;
  query?: Query;
  /** Query keys whose values are sent URI-component encoded (others as they are). */
  json?: unknown;
  body?: BodyInit;
  retry?: RetryOptions | true;
  timeoutMs?: number;
  noCache?: boolean;
}

function headersFor(kind: HeaderKind, json: boolean): Record<string, string> {
  const base = kind === "S" ? sessionHeaders() : kind === "K" ? serviceKeyHeaders() : {};
  return json ? { ...base, "Content-Type": "application/json" } : base;
}

/** Builds "?a=1&b=2"; values are URI-component encoded, absent ones left out. */
export function queryString(q?: Query): string {
  if (!q) return "";
  const parts: string[] = [];
  for (const [k, v] of Object.entries(q)) {
    if (v === undefined || v === null) continue;
    parts.push(`${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  }
  return parts.length ? "?" + parts.join("&") : "";
}

/** One request to the knowledge server (headers are built first: no user id, no request). */
async function send(path: string, r: Req = {}): Promise<Response> {
  const hasJson = r.json !== undefined;
  const init: RequestInit = {
    method: r.method ?? "GET",
    headers: headersFor(r.h ?? "S", hasJson),
    body: hasJson ? JSON.stringify(r.json) : r.body,
  };
  if (r.noCache) init.cache = "no-store";
  const url = serverUrl + path + queryString(r.query);
  if (r.retry) return fetchWithRetry(url, init, r.retry === true ? {} : r.retry);
  if (r.timeoutMs) return timedRequest(url, init, r.timeoutMs);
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
    return new Response(body.byteLength > 0 ? body : null, { status: res.status, statusText: res.statusText, headers: res.headers });
  })();
  try {
    return await Promise.race([whole, expired]);
  } finally {
    clearTimeout(timer);
    whole.catch(() => {});
  }
}

async function json(res: Response): Promise<JsonRecord> {
  const t = await bodyText(res);
  if (t.trim() === "") return {};
  const v: unknown = JSON.parse(t);
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as JsonRecord) : {};
}

/** Fallback style: any failure (non-2xx, thrown, unreadable) gives the fallback. */
async function read<T>(fallback: T, path: string, r: Req, pick: (j: JsonRecord) => T): Promise<T> {
  try {
    const res = await send(path, r);
    if (!res.ok) return fallback;
    return pick(await json(res));
  } catch {
    return fallback;
  }
}

/** Non-2xx gives the fallback; a thrown error reaches the caller. */
async function readOrThrow<T>(fallback: T, path: string, r: Req, pick: (j: JsonRecord) => T): Promise<T> {
  const res = await send(path, r);
  if (!res.ok) return fallback;
  return pick(await json(res));
}

async function e1(res: Response) {
  return `HTTP ${res.status}`;
}
async function e2(res: Response) {
  return `HTTP ${res.status}: ${(await bodyText(res)).slice(0, 200)}`;
}
/** The detail of an error answer: its JSON "detail" when present, else the body text. */
async function detailText(res: Response): Promise<string> {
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
function e3From(status: number, detail: string) {
  return `HTTP ${status}: ${detail.slice(0, 240)}`;
}

/** A list field of an answer: the list, or [] when it is absent or not a list. */
function list<T = JsonRecord>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

/** The whole answer as the record the caller reads. */
const whole = <T>(j: JsonRecord) => j as unknown as T;

// ---- chat, history and search -------------------------------------------

export async function phraseClarifyAnswer(question: string, answers: string[], freeText?: string): Promise<string> {
  const local = [...answers, freeText ?? ""]
    .map((a) => (typeof a === "string" ? a.trim() : ""))
    .filter(Boolean)
    .join("; ");
  try {
    const res = await send("/chat/phrase-answer", {
      method: "POST",
      json: { question, answers, free_text: freeText ?? "" },
    });
    if (!res.ok) return local;
    const j = await json(res);
    const text = typeof j.text === "string" ? j.text.trim() : "";
    return text || local;
  } catch {
    return local;
  }
}

export async function saveClarifySelection(
  sessionId: string | null | undefined,
  question: string,
  selected: string[],
  freeText: string,
): Promise<void> {
  if (!sessionId) return;
  try {
    await send("/chat/clarify-selected", {
      method: "POST",
      json: { session_id: sessionId, question, selected, free_text: freeText },
    });
  } catch {
    /* ignored */
  }
}

export async function listSessions(): Promise<R.SessionSummary[]> {
  return readOrThrow<R.SessionSummary[]>([], "/history?limit=20", { retry: true }, (j) =>
    list(j.sessions).map((s) => ({
      session_id: (s.id ?? s.session_id) as string | number | undefined,
      user_id: s.user_id as string | undefined,
      last_seen_at: (s.ended_at ?? s.last_seen_at) as string | undefined,
      turn_count: s.turn_count as number | undefined,
    })),
  );
}

export async function getSessionHistory(id: string) {
  return readOrThrow<R.ChatTurn[]>([], "/history/" + id, { retry: true }, (j) => list<R.ChatTurn>(j.turns));
}

export async function getChatContext(turnId: string | number, window = 3) {
  return read<R.ContextTurn[]>([], "/search/chat-context", { query: { turn_id: turnId, window } }, (j) => list<R.ContextTurn>(j.turns));
}

/** The answer as it is; `T` is the record the caller reads it as (the groups belong to the search page). */
export async function searchGlobal<T = R.SearchResult>(q: string, mode = "keyword", limit = 8): Promise<T> {
  const empty = { query: q, mode, groups: {} } as unknown as T;
  if ((q ?? "").trim().length < 2) return empty;
  return read<T>(empty, "/search/global", { query: { q, mode, limit } }, whole);
}

export async function fetchDroppedFiles() {
  return read<R.DroppedFile[]>([], "/files/dropped", { retry: true }, (j) => list(j.files));
}

// ---- mail -----------------------------------------------------------------

/** The inbox snapshot as it is; `T` is the record the caller reads it as. */
export async function fetchInbox<T = R.InboxSnapshot>(horizonDays?: number): Promise<T | null> {
  return read<T | null>(
    null,
    "/inbox",
    { retry: true, query: horizonDays !== undefined ? { events_horizon_days: horizonDays } : undefined },
    whole,
  );
}

export async function fetchMails({ limit = 50, offset = 0, folder = "inbox" } = {}) {
  return read<R.MailPage>({ mails: [], total: 0, has_more: false }, "/mails", { retry: true, query: { limit, offset, folder } }, whole);
}

export async function fetchMailFolders() {
  return read<R.MailFolder[]>([], "/mails/folders", { retry: true }, (j) => list<R.MailFolder>(j.folders));
}

export async function searchMails(q: string) {
  const t = (q ?? "").trim();
  if (t.length < 2) return [];
  return read<R.Mail[]>([], "/mails/search", { retry: true, query: { q: t, limit: 12 } }, (j) => list<R.Mail>(j.mails));
}

export async function fetchMailThread(docId: string | number) {
  return read<R.Mail[]>([], "/mails/thread", { retry: true, query: { doc_id: docId } }, (j) => list<R.Mail>(j.messages));
}

export async function fetchMailThreadLive(graphId: string) {
  return read<R.Mail[]>([], "/mails/thread-live", { retry: true, query: { graph_id: graphId } }, (j) => list<R.Mail>(j.messages));
}

export async function fetchMailThreadLocal(graphId: string) {
  return read<R.Mail[]>([], "/mails/thread-local", { retry: true, query: { graph_id: graphId } }, (j) => list<R.Mail>(j.messages));
}

export async function fetchMailUnreadCount(): Promise<number> {
  return read(0, "/mails/unread-count", { retry: true, noCache: true, query: { _v: Date.now() } }, (j) => (typeof j.unread === "number" ? j.unread : 0));
}

export async function markMailRead(graphId: string, read_ = true): Promise<boolean> {
  try {
    const res = await send("/mail/read", { method: "POST", json: { graph_id: graphId, read: read_ } });
    return res.ok;
  } catch (e) {
    console.warn("markMailRead failed:", e);
    return false;
  }
}

export async function archiveMail(graphId: string, archived = true): Promise<boolean> {
  try {
    const res = await send("/mail/archive", { method: "POST", json: { graph_id: graphId, archived } });
    if (!res.ok) return false;
    try {
      const j = JSON.parse(await bodyText(res));
      return !(j && j.ok === false);
    } catch {
      return true;
    }
  } catch {
    return false;
  }
}

export interface MailAttachment {
  name: string;
  content_type: string;
  data_base64: string;
}

export interface OutgoingMail {
  graph_id?: string;
  mode: string;
  body: string;
  to?: string[];
  cc?: string[];
  bcc?: string[];
  subject?: string;
  attachments?: MailAttachment[];
}

async function writeE3<T extends object>(path: string, body: unknown, pick: (j: JsonRecord) => T) {
  try {
    const res = await send(path, { method: "POST", json: body });
    if (!res.ok) return { ok: false as const, error: e3From(res.status, await detailText(res)) };
    return { ok: true as const, ...pick(await json(res).catch(() => ({}))) };
  } catch (e) {
    return { ok: false as const, error: errorMessage(e) };
  }
}

export async function sendMail(m: OutgoingMail) {
  const body: Record<string, unknown> = {
    graph_id: m.graph_id ?? "",
    mode: m.mode,
    body: m.body,
    to: m.to ?? [],
    cc: m.cc ?? [],
    bcc: m.bcc ?? [],
  };
  if (m.subject) body.subject = m.subject;
  body.attachments = (m.attachments ?? []).map((a) => ({
    name: a.name,
    content_type: a.content_type,
    data_base64: a.data_base64,
  }));
  return writeE3("/mail/send", body, () => ({}));
}

export interface DraftMessage {
  sender_name?: string | null;
  sender_email?: string | null;
  direction?: string | null;
  subject?: string | null;
  body?: string | null;
  ts?: string | null;
}

export interface DraftRequest {
  tone?: string;
  action?: string;
  mode: string;
  to?: string[];
  instructions?: string;
  subject?: string;
  messages?: DraftMessage[];
}

export async function draftReply(r: DraftRequest) {
  const body: Record<string, unknown> = {
    tone: r.tone ?? "friendly",
    action: r.action ?? "draft",
    mode: r.mode,
    to: r.to ?? [],
  };
  if (r.instructions) body.instructions = r.instructions;
  if (r.subject) body.subject = r.subject;
  body.messages = (r.messages ?? []).map((m) => ({
    sender_name: m.sender_name ?? null,
    sender_email: m.sender_email ?? null,
    direction: m.direction ?? null,
    subject: m.subject ?? null,
    body: m.body ?? "",
    ts: m.ts ?? null,
  }));
  return writeE3("/mail/draft-reply", body, (j) => ({ draft: j.draft == null ? "" : String(j.draft) }));
}

export async function suggestContacts(q: string, limit = 8) {
  return read<R.ContactSuggestion[]>([], "/contacts/suggest", { query: { q, limit } }, (j) => list<R.ContactSuggestion>(j.items));
}

export async function getMailSignature() {
  const fb = { html: "", on_new: true, on_reply: true } as {
    html: string;
    on_new: boolean;
    on_reply: boolean;
    updated_at?: string | null;
  };
  return read(fb, "/mail/signature", {}, (j) => ({
    html: j.html == null ? "" : String(j.html),
    on_new: typeof j.on_new === "boolean" ? j.on_new : true,
    on_reply: typeof j.on_reply === "boolean" ? j.on_reply : true,
    updated_at: typeof j.updated_at === "string" ? j.updated_at : null,
  }));
}

export async function saveMailSignature({ html, onNew, onReply }: { html: string; onNew: boolean; onReply: boolean }) {
  try {
    const res = await send("/mail/signature", { method: "POST", json: { html, on_new: onNew, on_reply: onReply } });
    if (!res.ok) return { ok: false as const, error: await e2(res) };
    return { ok: true as const };
  } catch (e) {
    return { ok: false as const, error: errorMessage(e) };
  }
}

// ---- calendar ---------------------------------------------------------------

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

export async function createCalendarEvent(ev: NewCalendarEvent) {
  try {
    const res = await send("/calendar/event", {
      method: "POST",
      json: {
        title: ev.title,
        notes: ev.notes || "",
        start: ev.start,
        end: ev.end,
        timezone: ev.timezone || systemTimeZone(),
        attendees: ev.attendees ?? [],
        is_online_meeting: ev.is_online_meeting ?? false,
      },
    });
    if (!res.ok) {
      const detail = await detailText(res);
      return {
        ok: false as const,
        needsReauth: detail.includes("needs_reauth:"),
        error: e3From(res.status, detail.replace("needs_reauth: ", "")),
      };
    }
    const j = await json(res);
    return { ok: true as const, id: j.id as string | undefined };
  } catch (e) {
    return { ok: false as const, error: errorMessage(e) };
  }
}

export async function deleteCalendarEvent(id: string) {
  try {
    const res = await send("/calendar/event/delete", { method: "POST", json: { event_id: id } });
    if (!res.ok) return { ok: false, error: await e1(res) } as R.DeleteEventResult;
    return (await json(res)) as R.DeleteEventResult;
  } catch (e) {
    return { ok: false, error: errorMessage(e) } as R.DeleteEventResult;
  }
}

export async function searchCalendarEvents(q: string) {
  const t = (q ?? "").trim();
  if (t.length < 2) return [];
  return read<R.CalendarEvent[]>([], "/calendar/search", { h: "K", query: { q: t } }, (j) => list<R.CalendarEvent>(j.events));
}

export async function fetchCalendarConsent() {
  return read<R.CalendarConsent>({ ok: true }, "/calendar/consent", {}, whole);
}

export async function fetchCalendarRecording(ts: number, window = 900, eventId?: string) {
  return read<R.CalendarRecording>(
    { found: false },
    "/calendar/recording",
    { retry: true, query: { ts: Math.round(ts), window, event_id: eventId } },
    whole,
  );
}

export async function fetchMeetingBriefing(
  event: { id: string; title?: string; attendees?: unknown[] },
  force = false,
  nurCache = false,
) {
  return read<R.MeetingBriefing | null>(
    null,
    "/calendar/briefing",
    {
      method: "POST",
      retry: true,
      json: { event_id: event.id, title: event.title, attendees: event.attendees || [], force, nur_cache: nurCache },
    },
    whole,
  );
}

// ---- to-dos and projects ----------------------------------------------------

async function okOf(path: string, r: Req, warn?: string): Promise<boolean> {
  try {
    const res = await send(path, r);
    return res.ok;
  } catch (e) {
    if (warn) console.warn(warn, e);
    return false;
  }
}

export function createTodo(text: string, deadlineIso?: string | null, badge?: string | null, notify?: boolean) {
  return okOf("/todos", {
    method: "POST",
    json: { text, deadline_iso: deadlineIso || null, badge: badge || null, notify: Boolean(notify) },
  });
}

export function updateTodoStatus(id: string | number, status: string) {
  return okOf("/todos/" + id + "/status", { method: "POST", query: { status } }, "updateTodoStatus failed:");
}

export function editTodoText(id: string | number, text: string) {
  return okOf("/todos/" + id + "/text", { method: "POST", json: { text } }, "editTodoText failed:");
}

export function setTodoReminder(id: string | number, deadlineIso: string | null) {
  return okOf("/todos/" + id + "/reminder", { method: "POST", json: { deadline_iso: deadlineIso } });
}

export function setTodoBadge(id: string | number, badge: string | null) {
  return okOf("/todos/" + id + "/badge", { method: "POST", json: { badge } }, "setTodoBadge failed:");
}

export async function reassignTodo(
  id: string | number,
  { name, email, note }: { name?: string; email?: string; note?: string },
) {
  try {
    const res = await send("/todos/" + id + "/reassign", {
      method: "POST",
      json: { assignee_name: name || null, assignee_email: email || null, note: note || null },
    });
    if (!res.ok) return { ok: false as const };
    const j = await json(res);
    return { ok: true as const, suggested_handoff: j.suggested_handoff as unknown };
  } catch (e) {
    console.warn("reassignTodo failed:", e);
    return { ok: false as const };
  }
}

export async function fetchCompletedTodos(sinceDays = 30, limit = 100) {
  return read<R.CompletedTodo[]>([], "/todos/completed", { query: { since_days: sinceDays, limit } }, (j) => list(j.items));
}

export async function getBadgeData() {
  return read<R.BadgeData>({ projects: [], orgs: [] }, "/glossary/projects", {}, (j) => ({
    projects: list(j.projects),
    orgs: list(j.orgs),
  }));
}

export function createProject(name: string, parent: string | null) {
  return okOf("/glossary/projects", { method: "POST", json: { name, parent } });
}

// ---- facts about the user -----------------------------------------------------

export async function getUserFacts(): Promise<Record<string, string>> {
  return read<Record<string, string>>({}, "/user/facts", {}, (j) =>
    j.facts !== null && typeof j.facts === "object" ? (j.facts as Record<string, string>) : {},
  );
}

export function setUserFacts(facts: Record<string, string>) {
  return okOf("/user/facts", { method: "POST", json: { facts } });
}

export async function getUserMe(): Promise<R.UserMe | null> {
  try {
    const res = await send("/users/me");
    if (!res.ok) {
      console.warn("getUserMe failed:", res.status, await bodyText(res));
      return null;
    }
    return await json(res);
  } catch (e) {
    console.warn("getUserMe error:", e);
    return null;
  }
}

// ---- recordings and recaps ----------------------------------------------------

export async function fetchRecordings(limit = 200) {
  return read<R.RecordingRow[]>([], "/recordings", { query: { limit } }, (j) => list(j.recordings));
}

export async function signAudioUrl(filename: string): Promise<string | null> {
  return read<string | null>(null, "/audio/sign", { query: { filename } }, (j) => (typeof j.url === "string" ? j.url : null));
}

export async function ladeRecap(docId: number | string) {
  return read<R.Recap | null>(null, "/recording/recap", { query: { doc_id: docId } }, (j) =>
    j.recap !== null && typeof j.recap === "object" ? (j.recap as R.Recap) : null,
  );
}

export function saveRecordingNotes(docId: number | string, text: string) {
  return okOf("/recording/notes", { method: "POST", json: { doc_id: docId, text } }, "saveRecordingNotes failed:");
}

export async function assignSpeakers(docId: number | string, mapping: Record<string, string>) {
  try {
    const res = await send("/recording/speakers", { method: "POST", json: { doc_id: docId, mapping } });
    if (!res.ok) return { ok: false, error: await e1(res) } as R.SpeakerResult;
    return (await json(res)) as R.SpeakerResult;
  } catch (e) {
    return { ok: false, error: String(e) } as R.SpeakerResult;
  }
}

export async function recapTermine(docId: number | string) {
  return read<R.RecapEvents>({ aktuell: null, kandidaten: [], ohneTermin: false }, "/recording/recap/termine", { query: { doc_id: docId } }, whole);
}

export async function recapTerminSetzen(docId: number | string, eventId: string | null) {
  return read<R.RecapEventChoice>({ ok: false }, "/recording/recap/termin", { method: "POST", json: { doc_id: docId, event_id: eventId } }, whole);
}

export async function recapVersandwege() {
  return read<R.RecapShareRoute[]>([], "/recording/recap/share/wege", {}, (j) => list(j.wege));
}

export interface RecapParts {
  zusammenfassung: boolean;
  zusagen: boolean;
  transkript: boolean;
}

/** File name from a Content-Disposition: the extended form first, then the quoted one. */
export function dispositionFilename(header: string | null, fallback: string): string {
  if (header) {
    const ext = /filename\*\s*=\s*UTF-8''([^;]*)/i.exec(header);
    if (ext) {
      try {
        return decodeURIComponent(ext[1].trim());
      } catch {
        return ext[1].trim();
      }
    }
    const quoted = /filename\s*=\s*"([^"]*)"/i.exec(header);
    if (quoted) return quoted[1];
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

export async function recapHerunterladen(docId: number | string, format: string, parts: RecapParts) {
  try {
    const res = await send("/recording/recap/export", {
      query: {
        doc_id: docId,
        format,
        zusammenfassung: String(parts.zusammenfassung),
        zusagen: String(parts.zusagen),
        transkript: String(parts.transkript),
      },
    });
    if (!res.ok) return { ok: false as const, fehler: await e1(res) };
    const name = dispositionFilename(res.headers.get("Content-Disposition"), `Recap.${format}`);
    saveBlob(await res.blob(), name, 30_000);
    return { ok: true as const };
  } catch (e) {
    return { ok: false as const, fehler: String(e) };
  }
}

export async function recapTeilen(docId: number | string, an: string[], parts: RecapParts, anhaenge: unknown[] = []) {
  try {
    const res = await send("/recording/recap/share", {
      method: "POST",
      json: { doc_id: docId, an, ...parts, anhaenge },
    });
    if (!res.ok) {
      const t = (await bodyText(res)).slice(0, 200);
      return { ok: false as const, fehler: t || `HTTP ${res.status}` };
    }
    const j = await json(res);
    return { ok: true as const, weg: j.weg as string | undefined, absender: j.absender as string | undefined };
  } catch (e) {
    return { ok: false as const, fehler: String(e) };
  }
}

// ---- documents --------------------------------------------------------------

async function throwing(path: string, r: Req, name: string): Promise<Response> {
  const res = await send(path, r);
  if (!res.ok) throw new Error(`${name} ${res.status}`);
  return res;
}

export async function fetchDocumentRaw(id: number | string): Promise<R.DocumentRaw> {
  return json(await throwing("/documents/" + id + "/raw", { h: "K" }, "raw fetch"));
}

export async function fetchDocumentSheet(id: number | string, { bust }: { bust?: boolean } = {}): Promise<R.DocumentSheet> {
  const r: Req = { h: "K" };
  if (bust) {
    r.query = { _v: Date.now() };
    r.noCache = true;
  }
  return json(await throwing("/documents/" + id + "/sheet", r, "sheet fetch"));
}

export async function fetchDocumentOriginal(id: number | string, { bust }: { bust?: boolean } = {}) {
  const r: Req = { h: "K" };
  if (bust) {
    r.query = { _v: Date.now() };
    r.noCache = true;
  }
  const res = await throwing("/documents/" + id + "/original", r, "original fetch");
  const disposition = res.headers.get("Content-Disposition");
  const quoted = disposition ? /filename\s*=\s*"([^"]*)"/i.exec(disposition) : null;
  return {
    blob: await res.blob(),
    mime: res.headers.get("Content-Type") || "application/octet-stream",
    filename: quoted ? quoted[1] : `document-${id}`,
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
  const res = await throwing("/documents/" + id + "/thumbnail", { h: "K", query: { size, v: 5 } }, "thumbnail");
  return {
    blob: await res.blob(),
    filename: headerText(res, "X-Doc-Filename"),
    pages: headerInt(res, "X-Doc-Pages"),
    size: headerInt(res, "X-Doc-Size"),
    snippet: headerText(res, "X-Doc-Snippet"),
    hasThumb: res.headers.get("X-Doc-Has-Thumb") !== "0",
  };
}

export async function fetchSourceContext(id: number | string, window = 6) {
  return read<R.SourceContext | null>(null, "/documents/" + id + "/context", { h: "K", query: { window } }, whole);
}

export async function fetchGraphImage(url: string): Promise<string> {
  const res = await throwing("/graph-image", { h: "K", query: { url } }, "graph-image");
  return URL.createObjectURL(await res.blob());
}

export async function publishPage(docId: number | string, expiresInDays = 30): Promise<R.PublishedPage> {
  return json(
    await throwing("/pages/publish", { method: "POST", json: { doc_id: docId, expires_in_days: expiresInDays } }, "publish"),
  );
}

// ---- connected accounts, sync and status ---------------------------------------

export async function listAccounts() {
  return readOrThrow<R.Account[]>([], "/accounts", { retry: true }, (j) => list<R.Account>(j.accounts));
}

export async function removeAccount(id: string) {
  const res = await send("/accounts/" + id, { method: "DELETE" });
  if (!res.ok) return { ok: false as const, error: await e2(res) };
  return { ok: true as const };
}

export async function startConnect(provider: string): Promise<R.ConnectStart> {
  try {
    const res = await send("/connect/" + provider + "/start", { method: "POST", retry: true });
    if (!res.ok) return { error: await e2(res) };
    return (await json(res)) as R.ConnectStart;
  } catch (e) {
    return { error: "Orvix-Server nicht erreichbar: " + errorMessage(e).slice(0, 160) };
  }
}

export async function pollOAuthFlow(flow: string) {
  return read<R.OAuthPoll>({ status: "pending" }, "/connect/oauth/poll/" + encodeURIComponent(flow), {}, whole);
}

export async function getIngestStatus() {
  return readOrThrow<R.IngestStatus>(
    { running: false, ever_started: false },
    "/ingest/status",
    { retry: { retries: 2, backoffMs: 500 } },
    whole,
  );
}

export async function getSyncStatusAll() {
  return read<R.SyncStatus>({ active: [], recent: [] }, "/sync/status", {}, (j) => ({
    ...j,
    active: list<R.SyncEntry>(j.active),
    recent: list<R.SyncEntry>(j.recent),
  }));
}

export async function getOnboardingStatus(user: string) {
  return read<R.OnboardingStatus | null>(null, "/onboard/" + encodeURIComponent(user) + "/status", { timeoutMs: 4000 }, whole);
}

export async function getHealth(): Promise<"ok" | "degraded" | "down"> {
  try {
    const res = await send("/healthz", { h: "none", timeoutMs: 3000 });
    return res.ok ? "ok" : "degraded";
  } catch {
    return "down";
  }
}

// ---- voice transcription -------------------------------------------------------

function base64ToBytes(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export async function transcribeVoice(wavBase64: string): Promise<R.VoiceTranscript> {
  const form = new FormData();
  form.append("file", new Blob([base64ToBytes(wavBase64) as BlobPart], { type: "audio/wav" }), "voice.wav");
  const res = await send("/transcribe-voice", { method: "POST", h: "K", body: form, query: { language: getLang() } });
  if (!res.ok) throw new Error(`transcribe ${res.status}: ${(await bodyText(res)).slice(0, 200)}`);
  return json(res);
}

// ---- diagnostics --------------------------------------------------------------------

export async function sendClientLog(reason = "manual"): Promise<boolean> {
  const bridge = nativeBridge();
  if (!bridge) return false;
  try {
    const tail = await bridge.invoke("rec_log_tail", { maxBytes: 262144 });
    if (typeof tail !== "string" || tail.trim() === "") return false;
    let version = "";
    try {
      version = String((await appService.version()) ?? "");
    } catch {
      version = "";
    }
    const res = await send("/client-log", { method: "POST", json: { content: tail, reason, app_version: version } });
    return res.ok;
  } catch {
    return false;
  }
}
