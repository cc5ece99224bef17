// The inbox snapshot of the knowledge server (mails, events and to-dos of the widgets).
import { read, whole } from "../lib/api/knowledgeRequest";

/** The inbox snapshot (mails, events and to-dos); its shape belongs to the inbox page. */
export type InboxSnapshot = unknown;

/** The inbox snapshot as it is; `T` is the record the caller reads it as. */
export async function fetchInbox<T = InboxSnapshot>(horizonDays?: number): Promise<T | null> {
  return read<T | null>(
    null,
    "/inbox",
    { retry: true, query: horizonDays !== undefined ? { events_horizon_days: horizonDays } : undefined },
    whole,
  );
}
