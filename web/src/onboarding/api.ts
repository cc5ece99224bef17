// What the onboarding reads of the knowledge server: the synchronisation and the set-up state.
import * as v from "valibot";
import { read } from "../lib/api/knowledgeRequest";
import { listOf, optional } from "../lib/api/answers";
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

const syncEntrySchema = v.looseObject({
  account_id: optional(v.string()),
  kind: optional(v.string()),
  phase: optional(v.string()),
  finished: optional(v.boolean()),
  current_module: optional(v.string()),
  items_done: optional(v.number()),
  items_total_estimate: v.nullish(v.number()),
  messages_added: optional(v.number()),
  files_added: optional(v.number()),
  pages_added: optional(v.number()),
  records_added: optional(v.number()),
});
const syncStatusSchema = v.looseObject({ active: listOf(syncEntrySchema), recent: listOf(syncEntrySchema) });
const onboardingStatusSchema = v.looseObject({ onboarding_state: v.nullish(v.string()) });

/** The running and recent syncs; on failure (an answer of the wrong shape too) empty lists marked `failed`. */
export async function getSyncStatusAll() {
  return read<SyncStatus>({ active: [], recent: [], failed: true }, "/sync/status", {}, syncStatusSchema);
}

export async function getOnboardingStatus(user: string) {
  return read<OnboardingStatus | null>(
    null,
    "/onboard/" + encodeURIComponent(user) + "/status",
    { timeoutMs: 4000 },
    onboardingStatusSchema,
  );
}
