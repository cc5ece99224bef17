// The inbox snapshot of the knowledge server (mails, events and to-dos of the widgets).
import { read } from "../lib/api/knowledgeRequest";
import { inboxSnapshotSchema } from "./schema";
import type { InboxSnapshot } from "./types";

export type { InboxSnapshot };

/** The inbox snapshot, checked; null when it cannot be read (a failure, never an empty inbox). */
export async function fetchInbox(horizonDays?: number): Promise<InboxSnapshot | null> {
  return read<InboxSnapshot | null>(
    null,
    "/inbox",
    { retry: true, query: horizonDays !== undefined ? { events_horizon_days: horizonDays } : undefined },
    inboxSnapshotSchema,
  );
}
