// Follows the knowledge server's processing of the newest recording (its ingest status) and
// says when a recording's transcription and its completion are to be announced.

export interface IngestRecording {
  started_at?: unknown;
  running?: unknown;
  phase?: unknown;
  error_message?: unknown;
  doc_id?: unknown;
  doc_ts?: unknown;
  title?: unknown;
}

export type Completion =
  | { kind: "none" }
  | { kind: "noSpeech" }
  | { kind: "saved" }
  | { kind: "failed"; message: string }
  | { kind: "done"; docId: number | null; title: string; docTs: unknown; afterTranscription: boolean };

const NO_SPEECH = /sprache|no speech|leer|empty/i;
const SAVED_LATER = /indexierung nicht innerhalb|n(?:ä|ae)chsten ingest/i;

export class ProcessingTracker {
  private firstSeen = false;
  private remembered: unknown = undefined;
  private tracked: unknown = undefined;
  private transcribed = true;
  private completed = true;

  /** Feeds one status answer (null for a failed call); returns the completion to show, if any. */
  observe(answer: unknown): Completion {
    const a = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
    const rec = a.recording && typeof a.recording === "object" ? (a.recording as IngestRecording) : null;
    if (!this.firstSeen) {
      this.firstSeen = true;
      if (rec && !rec.running) this.remembered = rec.started_at;
    }
    if (!rec || rec.started_at === undefined || rec.started_at === null) return { kind: "none" };
    if (rec.started_at !== this.tracked) {
      this.tracked = rec.started_at;
      const old = rec.started_at === this.remembered;
      this.transcribed = old;
      this.completed = old;
    }
    const err = typeof rec.error_message === "string" && rec.error_message !== "" ? rec.error_message : null;
    if (err && /superseded/i.test(err)) return { kind: "none" };
    const running = Boolean(rec.running);
    let announcedNow = false;
    const phase = typeof rec.phase === "string" ? rec.phase : "";
    const busy = running && (phase === "" || phase === "starting" || phase === "transcribing");
    if (!this.transcribed && !err && !busy) {
      this.transcribed = true;
      announcedNow = true;
    }
    if (this.completed || running) return { kind: "none" };
    this.completed = true;
    if (err) {
      if (NO_SPEECH.test(err)) return { kind: "noSpeech" };
      if (SAVED_LATER.test(err)) return { kind: "saved" };
      return { kind: "failed", message: err };
    }
    const id = rec.doc_id === undefined || rec.doc_id === null || rec.doc_id === "" ? null : Number(rec.doc_id);
    return {
      kind: "done",
      docId: id !== null && Number.isFinite(id) ? id : null,
      title: typeof rec.title === "string" ? rec.title.trim() : "",
      docTs: rec.doc_ts ?? null,
      afterTranscription: announcedNow,
    };
  }

  /** The wait before the next status read. */
  static nextDelay(answer: unknown): number {
    const a: { running?: unknown; recording?: unknown } = answer && typeof answer === "object" ? answer : {};
    const rec: { running?: unknown } = a.recording && typeof a.recording === "object" ? a.recording : {};
    return a.running || rec.running ? 1500 : 6000;
  }
}
