// What the onboarding reads of the knowledge server: the synchronisation and the set-up state.
import { read, list, whole } from "../lib/api/knowledgeRequest";
import type { Open } from "../lib/api/records";

/** One running or recent synchronisation of a connected account. */
export type SyncEntry = Open<{
  account_id?: string;
  kind?: string;
  phase?: string;
  finished?: boolean;
  current_module?: string;
  items_done?: number;
  items_total_estimate?: number | null;
  messages_added?: number;
  files_added?: number;
  pages_added?: number;
  records_added?: number;
}>;
/** `failed` marks the empty lists returned when the request failed. */
export type SyncStatus = Open<{ active: SyncEntry[]; recent: SyncEntry[]; failed?: boolean }>;
export type OnboardingStatus = Open<{ onboarding_state?: string | null }>;

/** The running and recent syncs; on failure empty lists marked `failed`. */
export async function getSyncStatusAll() {
  return read<SyncStatus>({ active: [], recent: [], failed: true }, "/sync/status", {}, (j) => ({
    ...j,
    active: list<SyncEntry>(j.active),
    recent: list<SyncEntry>(j.recent),
  }));
}

export async function getOnboardingStatus(user: string) {
  return read<OnboardingStatus | null>(
    null,
    "/onboard/" + encodeURIComponent(user) + "/status",
    { timeoutMs: 4000 },
    whole,
  );
}
