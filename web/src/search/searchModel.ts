// Global search: the groups and their order, hit titles and actions, the calendar entry a
// calendar hit opens, and the request timing with its guard against outdated answers.
import type { CalendarEventDetail } from "../shell/contract";

export interface SearchHit {
  id?: number | string;
  doc_id?: number;
  title?: string;
  filename?: string;
  snippet?: string;
  source_kind?: string;
  sender?: string;
  permalink?: string;
  when?: number;
}

export interface SearchAnswer {
  query: string;
  mode: string;
  groups: Record<string, SearchHit[]>;
  search_query?: string;
  /** The search did not answer (offline, an error answer): the groups say nothing. */
  failed?: boolean;
}

export type GroupKey = "mail" | "calendar" | "todos" | "files" | "messages" | "recordings" | "chat";

export const GROUP_ORDER: GroupKey[] = ["mail", "calendar", "todos", "files", "messages", "recordings", "chat"];

export const MIN_QUERY = 2;
export const KEYWORD_DELAY_MS = 180;
export const SEMANTIC_DELAY_MS = 450;
export const SEARCH_LIMIT = 8;
export const UNTITLED = "(ohne Titel)";

/** The non-empty groups of an answer in display order. */
export function visibleGroups(answer: SearchAnswer | null): { key: GroupKey; hits: SearchHit[] }[] {
  if (!answer?.groups) return [];
  return GROUP_ORDER.map((key) => ({ key, hits: Array.isArray(answer.groups[key]) ? answer.groups[key] : [] })).filter(
    (g) => g.hits.length > 0,
  );
}

export function hitTitle(hit: SearchHit): string {
  return hit.title || hit.filename || UNTITLED;
}

/** Unix seconds, or milliseconds when 1e12 or more, as milliseconds. */
export function toMillis(when: unknown): number | null {
  if (typeof when !== "number" || !Number.isFinite(when)) return null;
  return when >= 1e12 ? when : when * 1000;
}

function extensionOf(name: string | undefined): string {
  const n = name ?? "";
  const i = n.lastIndexOf(".");
  return i < 0 ? "" : n.slice(i + 1).toLowerCase();
}

const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "heic"];

/** Image files with a document get a thumbnail instead of the glyph. */
export function wantsThumbnail(hit: SearchHit): boolean {
  return typeof hit.doc_id === "number" && IMAGE_EXTENSIONS.includes(extensionOf(hit.filename || hit.title));
}

/** The paper-sheet glyph: the first four letters of the extension and the band's colour. */
export function fileGlyph(name: string | undefined): { label: string; color: string } {
  const ext = extensionOf(name);
  const label = ext.slice(0, 4).toUpperCase();
  const table: [string[], string][] = [
    [["pdf"], "#dc2626"],
    [["doc", "docx", "rtf"], "#2563eb"],
    [["xls", "xlsx", "csv"], "#16a34a"],
    [["ppt", "pptx", "key"], "#ea580c"],
    [["zip", "rar", "7z"], "#3f3f46"],
    [["png", "jpg", "jpeg", "gif", "svg", "heic"], "#c026d3"],
    [["html"], "#0891b2"],
  ];
  for (const [exts, color] of table) if (exts.includes(ext)) return { label, color };
  return { label, color: "#d4d4d8" };
}

export type HitAction =
  | { kind: "chat"; turnId: number }
  | { kind: "calendar"; hit: SearchHit }
  | { kind: "viewer"; docId: number }
  | { kind: "task" };

/** What a click on a hit row does. */
export function hitAction(group: GroupKey, hit: SearchHit): HitAction {
  if (group === "chat" && typeof hit.id === "number") return { kind: "chat", turnId: hit.id };
  if (group === "calendar") return { kind: "calendar", hit };
  if (typeof hit.doc_id === "number") return { kind: "viewer", docId: hit.doc_id };
  return { kind: "task" };
}

/** The calendar entry of "open-calendar-event", as the contract names it. */
export type CalendarEventLike = CalendarEventDetail;

/** The calendar entry that "open in calendar" hands to the workspace. */
export function calendarEventFromHit(hit: SearchHit, now = Date.now()): CalendarEventLike {
  const id = hit.id ?? hit.doc_id ?? hit.permalink ?? hit.title ?? "";
  const start = toMillis(hit.when);
  return {
    id: String(id),
    external_id: hit.id !== undefined && hit.id !== null ? String(hit.id) : null,
    title: hit.title || UNTITLED,
    ts: typeof hit.when === "number" ? hit.when : null,
    date: null,
    time: null,
    status: start !== null && start < now ? "overdue" : "upcoming",
    permalink: hit.permalink ?? null,
    source_kind: hit.source_kind || "calendar",
  };
}

const SOURCE_LABELS: Record<string, string> = {
  outlook: "Outlook",
  outlook_attachments: "Outlook Attachments",
  teams: "Teams Chats",
  teams_channel: "Teams Kanäle",
  calendar: "Outlook Kalender",
  sharepoint: "SharePoint",
  onenote: "OneNote",
  google_drive: "Google Drive",
  slack: "Slack",
  notion: "Notion Pages",
  airtable: "Airtable Records",
  dropbox: "Dropbox",
};

export function sourceLabel(kind: string | undefined | null): string | null {
  if (!kind) return null;
  return SOURCE_LABELS[kind] ?? kind;
}

type Timer = ReturnType<typeof setTimeout>;

/**
 * The request timing of the search dialog: a debounced search per query change, an immediate
 * one on demand, and a sequence number so only the newest answer is taken.
 */
export class SearchScheduler {
  private seq = 0;
  private timer: Timer | null = null;

  constructor(
    private readonly search: (q: string, mode: "keyword" | "full", limit: number) => Promise<SearchAnswer>,
    private readonly onAnswer: (a: SearchAnswer | null) => void,
    private readonly onLoading: (loading: boolean) => void,
  ) {}

  private cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  /** The query changed: a short query drops everything, else a search is scheduled. */
  queryChanged(query: string, semantic: boolean): void {
    this.cancelTimer();
    const q = query.trim();
    if (q.length < MIN_QUERY) {
      this.seq += 1;
      this.onAnswer(null);
      this.onLoading(false);
      return;
    }
    this.timer = setTimeout(() => void this.run(q, semantic), semantic ? SEMANTIC_DELAY_MS : KEYWORD_DELAY_MS);
  }

  /** Searches at once (the mode was switched); nothing for a short query. */
  now(query: string, semantic: boolean): void {
    this.cancelTimer();
    const q = query.trim();
    if (q.length >= MIN_QUERY) void this.run(q, semantic);
  }

  /** Forgets any pending or running search. */
  reset(): void {
    this.cancelTimer();
    this.seq += 1;
  }

  private async run(q: string, semantic: boolean): Promise<void> {
    this.timer = null;
    const mine = ++this.seq;
    this.onLoading(true);
    let answer: SearchAnswer;
    try {
      answer = await this.search(q, semantic ? "full" : "keyword", SEARCH_LIMIT);
    } catch {
      answer = { query: q, mode: semantic ? "full" : "keyword", groups: {}, failed: true };
    }
    if (mine !== this.seq) return;
    this.onAnswer(answer);
    this.onLoading(false);
  }
}
