// The files area's operations on the knowledge server.
import { readOrFail, list } from "../lib/api/knowledgeRequest";

export type DroppedFile = unknown;

/** The dropped files; a list that cannot be read throws, so an outage never reads as "no files". */
export async function fetchDroppedFiles() {
  return readOrFail<DroppedFile[]>("/files/dropped", { retry: true }, (j) => list(j.files));
}
