// The meeting preparation's operation on the knowledge server.
import { read } from "../lib/api/knowledgeRequest";
import * as v from "valibot";
import { idValue, listOf, maybe, type Schema } from "../lib/api/answers";
import type { Open } from "../lib/api/records";
import type { BriefingSource } from "./briefing";

/** The brief of a meeting: what it is about, what to prepare, and the sources it draws on. */
export type MeetingBriefing = Open<{ about?: string | null; prep: (string | null)[]; related: BriefingSource[] }>;

const text = maybe(v.string());

/** Each part may be missing (the brief shows the others); a part of the wrong type is a failed read. */
const briefingSchema = v.looseObject({
  about: text,
  prep: listOf(v.nullable(v.string())),
  related: listOf(v.looseObject({ doc_id: maybe(idValue), filename: text, permalink: text })),
}) satisfies Schema<MeetingBriefing>;

export async function fetchMeetingBriefing(
  event: { id: string; title?: string; attendees?: unknown[] },
  force = false,
  nurCache = false,
) {
  return read<MeetingBriefing | null>(
    null,
    "/calendar/briefing",
    {
      method: "POST",
      retry: true,
      json: { event_id: event.id, title: event.title, attendees: event.attendees || [], force, nur_cache: nurCache },
    },
    briefingSchema,
  );
}
