// The rows of "Deine Aufnahmen": the knowledge server's recordings merged with the local
// recordings that were not sent yet.

export interface RecordingRow {
  key: string;
  titel: string;
  zeitpunkt: number;
  dauer: string;
  audioDatei?: string;
  docId?: unknown;
  sessionPath?: string;
  offen: boolean;
  laeuftGerade: boolean;
  wirdVerarbeitet: boolean;
  /** Local rows: the workspace server and user the recording belongs to, when stored. */
  ziel?: { apiUrl: string; userId: string };
}

export interface Progress {
  pct: number;
  bytes: number;
  total: number;
}

const titleOf = (v: unknown) => (typeof v === "string" && v !== "" ? v : "Aufnahme");
export const startMinute = (ms: number) => Math.round(ms / 60_000);

/** Seconds as mm:ss (both truncated); empty below 1 s or when not a number. */
export function mmss(sec: unknown): string {
  if (typeof sec !== "number" || !Number.isFinite(sec) || sec < 1) return "";
  const s = Math.trunc(sec);
  return `${String(Math.trunc(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

export function serverRow(item: Record<string, unknown>): RecordingRow {
  const titel = titleOf(item.title);
  const zeitpunkt =
    typeof item.started_at === "number" && Number.isFinite(item.started_at) ? item.started_at * 1000 : 0;
  return {
    key: `${titel}|${startMinute(zeitpunkt)}`,
    titel,
    zeitpunkt,
    dauer: typeof item.duration === "string" ? item.duration : "",
    audioDatei: typeof item.audio_filename === "string" && item.audio_filename !== "" ? item.audio_filename : undefined,
    docId: item.doc_id,
    offen: false,
    laeuftGerade: false,
    wirdVerarbeitet: false,
  };
}

export function localRow(p: Record<string, unknown>): RecordingRow {
  const titel = titleOf(p.title);
  const parsed = typeof p.startedAt === "string" ? Date.parse(p.startedAt) : NaN;
  const zeitpunkt = Number.isFinite(parsed) ? parsed : 0;
  return {
    key: `${titel}|${startMinute(zeitpunkt)}`,
    titel,
    zeitpunkt,
    dauer: mmss(p.durationSeconds),
    sessionPath: typeof p.sessionPath === "string" ? p.sessionPath : undefined,
    offen: true,
    laeuftGerade: p.uploading === true,
    wirdVerarbeitet: p.uploaded === true,
    ziel: zielOf(p.destination),
  };
}

function zielOf(v: unknown): RecordingRow["ziel"] {
  if (!v || typeof v !== "object") return undefined;
  const { apiUrl, userId } = v as Record<string, unknown>;
  return typeof apiUrl === "string" && typeof userId === "string" ? { apiUrl, userId } : undefined;
}

const ohneSchraegstrich = (url: string) => url.replace(/\/+$/, "");

function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

/**
 * Whether a recording's destination is another user or workspace server than the one signed in
 * (it is sent only there). A recording without a stored destination goes to whoever is signed in.
 */
export function gehoertAnderem(
  ziel: { apiUrl: string; userId: string } | null | undefined,
  userId: string | null,
  apiUrl: string,
): boolean {
  if (!ziel) return false;
  return ziel.userId !== userId || ohneSchraegstrich(ziel.apiUrl) !== ohneSchraegstrich(apiUrl);
}

/**
 * The line naming whose a local recording is, when it belongs to another user or workspace
 * server than the one signed in (it is sent only there); null for the signed-in user's own.
 */
export function fremderBesitzer(row: RecordingRow, userId: string | null, apiUrl: string): string | null {
  if (!row.offen || !row.ziel || !gehoertAnderem(row.ziel, userId, apiUrl)) return null;
  return `Gehört zu ${row.ziel.userId} (${hostOf(row.ziel.apiUrl)}) — wird gesendet, sobald dieses Konto angemeldet ist`;
}

/** Server rows plus the local rows no server row stands for, newest first. */
export function mergeRows(server: unknown[], local: unknown[]): RecordingRow[] {
  const s = server.filter((x) => x && typeof x === "object").map((x) => serverRow(x as Record<string, unknown>));
  const l = local
    .filter((x) => x && typeof x === "object")
    .map((x) => localRow(x as Record<string, unknown>))
    .filter((r) => {
      const m = startMinute(r.zeitpunkt);
      return !s.some((o) => o.titel === r.titel && Math.abs(startMinute(o.zeitpunkt) - m) <= 2);
    });
  return [...s, ...l].sort((a, b) => b.zeitpunkt - a.zeitpunkt);
}

export function isUploading(row: RecordingRow, progress: Map<string, Progress> | Record<string, Progress>): boolean {
  const entry = row.sessionPath
    ? progress instanceof Map
      ? progress.get(row.sessionPath)
      : progress[row.sessionPath]
    : undefined;
  return (row.laeuftGerade || entry !== undefined) && (entry?.pct ?? 0) < 100;
}

/** The progress of the uploads without the one of `sessionPath`, which has ended. */
export function withoutProgress(progress: Record<string, Progress>, sessionPath: string): Record<string, Progress> {
  if (!(sessionPath in progress)) return progress;
  const rest = { ...progress };
  delete rest[sessionPath];
  return rest;
}

const MONTHS = ["Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."];

/** "Heute 09:30", "Gestern 17:05" or "3. Dez. 14:00". */
export function startLabel(ms: number, now: Date = new Date()): string {
  const d = new Date(ms);
  const time = `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  const day = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const diff = Math.round((day(now) - day(d)) / 86_400_000);
  if (diff === 0) return "Heute " + time;
  if (diff === 1) return "Gestern " + time;
  return `${d.getDate()}. ${MONTHS[d.getMonth()]} ${time}`;
}

const mb = (bytes: number) => Math.round(bytes / 1_048_576);

/** The second line of a row after the start time. */
export function rowStatus(row: RecordingRow, progress: Progress | undefined, uploading: boolean): string {
  let s = "";
  if (row.dauer) s += " · " + row.dauer;
  if (row.wirdVerarbeitet) s += " · wird verarbeitet…";
  if (row.offen && !uploading && !row.wirdVerarbeitet) s += " · noch nicht gesendet";
  if (uploading) {
    s += " · lädt hoch" + (progress ? ` ${Math.round(progress.pct)} %` : "…");
    if (progress && progress.total > 0) s += ` · ${mb(progress.bytes)} von ${mb(progress.total)} MB`;
  }
  return s;
}
