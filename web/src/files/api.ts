// The files area's operations on the knowledge server.
import { read, list } from "../lib/api/knowledgeRequest";

export type DroppedFile = unknown;

export async function fetchDroppedFiles() {
  return read<DroppedFile[]>([], "/files/dropped", { retry: true }, (j) => list(j.files));
}
