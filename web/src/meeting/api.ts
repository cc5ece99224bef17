// The meeting preparation's operation on the knowledge server.
import { read } from "../lib/api/knowledgeRequest";
import { recordAnswer } from "../lib/api/answers";
import type { JsonRecord } from "../lib/api/records";

export type MeetingBriefing = JsonRecord;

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
    recordAnswer<MeetingBriefing | null>(),
  );
}
