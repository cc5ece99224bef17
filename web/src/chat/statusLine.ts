// The text of the progress line for a status of a running answer.
import type { TextKey } from "../i18n/dictionary";
import type { Translate } from "../i18n/I18nDictionary";
import { ownEntry } from "../lib/util";

const HEAD_KEYS: Record<string, TextKey> = {
  starting: "chat.status.starting",
  searching: "chat.status.searching",
  rewrite: "chat.status.rewrite",
  search: "chat.status.search",
  rerank: "chat.status.rerank",
  web: "chat.status.web",
  skill_decide: "chat.status.skillDecide",
  skill_run: "chat.status.skillRun",
  skill: "chat.status.skillRun",
  skill_iter_2: "chat.status.skillIter",
  skill_iter_3: "chat.status.skillIter",
  skill_iter_4: "chat.status.skillIter",
  generate: "chat.status.generate",
  agent_working: "chat.status.agentWorking",
  agent_needed: "chat.status.agentNeeded",
  resolve: "chat.status.resolve",
  found: "chat.status.found",
  analyzing_file: "chat.status.analyzingFile",
  analyzing_file_heavy: "chat.status.analyzingFileHeavy",
  analyzing_file_timeout: "chat.status.analyzingFileTimeout",
  done: "chat.status.done",
};

const KIND_NAMES: Record<string, string> = {
  outlook: "Outlook",
  teams: "Teams",
  calendar: "Kalender",
  recording: "Aufnahmen",
  slack: "Slack",
  sharepoint: "SharePoint",
  google_drive: "Google Drive",
  dropbox: "Dropbox",
  ablage: "Dateiablage",
  chat_generated: "erzeugten Dateien",
  chat_attached: "Anhängen",
};

export const TOOL_VERBS: Record<string, TextKey> = {
  web_search: "chat.tool.webSearch",
  search_documents: "chat.tool.searchDocuments",
  list_emails: "chat.tool.listEmails",
  list_calendar_events: "chat.tool.listCalendar",
  list_todos: "chat.tool.listTodos",
  list_files: "chat.tool.listFiles",
  move_todo: "chat.tool.moveTodo",
  list_meetings: "chat.tool.listMeetings",
  generate_image: "chat.tool.generateImage",
  find: "chat.tool.find",
  read: "chat.tool.read",
  related: "chat.tool.related",
  aggregate: "chat.tool.aggregate",
  inventory: "chat.tool.inventory",
};

const NAMED: Record<string, TextKey> = {
  analyzing_file: "chat.status.analyzingFileNamed",
  analyzing_file_heavy: "chat.status.analyzingFileHeavyNamed",
  analyzing_file_timeout: "chat.status.analyzingFileTimeoutNamed",
};

/** "a", "a und b", "a, b und c" of at most three kinds. */
export function joinKinds(kinds: string[]): string {
  const names = kinds.slice(0, 3).map((k) => ownEntry(KIND_NAMES, k) ?? k);
  if (names.length < 2) return names[0] ?? "";
  return names.slice(0, -1).join(", ") + " und " + names[names.length - 1];
}

export function statusLineText(phase: string, tr: Translate): string {
  const at = phase.indexOf(":");
  const head = at < 0 ? phase : phase.slice(0, at);
  const rest = at < 0 ? null : phase.slice(at + 1);
  const key = ownEntry(HEAD_KEYS, head);
  if (!key) return tr("chat.status.fallback", { phase: head });
  const named = ownEntry(NAMED, head);
  if (rest !== null) {
    if (head === "search") {
      const n = Number(rest);
      if (rest !== "" && Number.isFinite(n) && n > 0)
        return tr("chat.status.searchCount", { count: n.toLocaleString("de-DE") });
    } else if (head === "found") {
      const sep = rest.indexOf(":");
      const count = Number(sep < 0 ? rest : rest.slice(0, sep));
      const kinds = (sep < 0 ? "" : rest.slice(sep + 1)).split(",").filter(Boolean);
      if (count > 0)
        return kinds.length
          ? tr("chat.status.foundFrom", { count, sources: joinKinds(kinds) })
          : tr("chat.status.foundPlain", { count });
    } else if (named) {
      return tr(named, { name: rest });
    } else if (head === "skill_run") {
      const tools = rest.split(",").filter(Boolean);
      if (tools.length) {
        const first = tools[0];
        const verbKey = ownEntry(TOOL_VERBS, first);
        const verb = verbKey ? tr(verbKey) : tr("chat.tool.fallback", { tool: first });
        return tools.length === 1
          ? tr("chat.status.skillOne", { verb })
          : tr("chat.status.skillMulti", { verb, count: tools.length - 1 });
      }
    }
  }
  return tr(key);
}
