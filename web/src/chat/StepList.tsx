import { Check, FileText, Image, List, Loader2, Search, type LucideIcon } from "lucide-react";
import type { TextKey } from "../i18n/dictionary";
import { useT } from "../i18n/I18nProvider";
import { ownEntry } from "../lib/util";
import type { AgentStep } from "./types";

const SEARCH_TOOLS: Record<string, TextKey> = {
  search_documents: "chat.step.searchDocuments",
  search_history: "chat.step.searchHistory",
  web_search: "chat.step.webSearch",
  lookup_mail: "chat.step.lookupMail",
  teams_find: "chat.step.teamsFind",
};
const DOC_TOOLS: Record<string, TextKey> = {
  show_full_content: "chat.step.showFullContent",
  fetch_attachment: "chat.step.fetchAttachment",
  meeting_briefing: "chat.step.meetingBriefing",
};
const LIST_TOOLS: Record<string, TextKey> = {
  list_emails: "chat.step.listEmails",
  list_calendar_events: "chat.step.listCalendar",
  list_meetings: "chat.step.listMeetings",
  list_recordings: "chat.step.listRecordings",
  list_open_todos: "chat.step.listTodos",
  list_files: "chat.step.listFiles",
  recent_uploads: "chat.step.recentUploads",
  list_teams_messages: "chat.step.listTeams",
  list_slack_messages: "chat.step.listSlack",
  whats_new: "chat.step.whatsNew",
};

/** The icon and verb key of a tool (the tool's own name when it is unknown). */
export function stepLook(tool: string): { icon: LucideIcon; key: TextKey | null; quoted: boolean } {
  const search = ownEntry(SEARCH_TOOLS, tool);
  if (search) return { icon: Search, key: search, quoted: true };
  const doc = ownEntry(DOC_TOOLS, tool);
  if (doc) return { icon: FileText, key: doc, quoted: false };
  const list = ownEntry(LIST_TOOLS, tool);
  if (list) return { icon: List, key: list, quoted: false };
  if (tool === "generate_image") return { icon: Image, key: "chat.step.generateImage", quoted: false };
  return { icon: List, key: null, quoted: false };
}

export function StepList({ steps }: { steps: AgentStep[] }) {
  const tr = useT();
  return (
    <ul className="flex flex-col gap-1 text-[13px] text-muted" data-testid="step-list">
      {steps.map((s, i) => {
        const look = stepLook(s.tool);
        const Icon = look.icon;
        const last = i === steps.length - 1;
        return (
          <li key={i} className="flex items-center gap-2">
            {last ? <Loader2 size={13} className="animate-spin" /> : <Check size={13} className="text-green-600" />}
            <Icon size={13} />
            <span>
              {look.key ? tr(look.key) : s.tool}
              {s.detail ? " " + (look.quoted ? `„${s.detail}“` : s.detail) : ""}
            </span>
          </li>
        );
      })}
    </ul>
  );
}
