// The recordings' operations on the knowledge server: the list, signed audio addresses and
// the processing state.
import { read, readOrThrow, list } from "../lib/api/knowledgeRequest";
import * as v from "valibot";
import { anyRecord, optional, orDefault, type Schema } from "../lib/api/answers";
import type { JsonRecord, Open } from "../lib/api/records";

export type RecordingRow = JsonRecord;
/** `failed` marks the value returned for an answer that was not a success. */
export type IngestStatus = Open<{ running: boolean; ever_started: boolean; recording?: JsonRecord; failed?: boolean }>;

/** Whether the ingest runs is the answer; the newest recording, when named, is a record. */
const ingestStatusSchema = v.looseObject({
  running: v.boolean(),
  ever_started: orDefault(v.boolean(), () => false),
  recording: optional(anyRecord),
}) satisfies Schema<IngestStatus>;

export async function fetchRecordings(limit = 200) {
  return read<RecordingRow[]>([], "/recordings", { query: { limit } }, (j) => list(j.recordings));
}

export async function signAudioUrl(filename: string): Promise<string | null> {
  return read<string | null>(null, "/audio/sign", { query: { filename } }, (j) =>
    typeof j.url === "string" ? j.url : null,
  );
}

export async function getIngestStatus() {
  return readOrThrow<IngestStatus>(
    { running: false, ever_started: false, failed: true },
    "/ingest/status",
    { retry: { retries: 2, backoffMs: 500 } },
    ingestStatusSchema,
  );
}
