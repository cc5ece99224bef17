import { MessageSquare, Mail, Mic, Pencil } from "lucide-react";
import { useFmt, useT } from "../i18n/I18nProvider";
import type { TodoItem } from "../inbox";
import { cleanSourceLabel, isManualTodo, sourceMetaLabel, todoSourceMeta } from "./";

const ICONS = { mail: Mail, chat: MessageSquare, mic: Mic, pencil: Pencil };

/** Where a to-do came from: the source, its conversation, its date and its context. */
export function TodoSourceCard({ todo }: { todo: TodoItem }) {
  const tr = useT();
  const fmt = useFmt();
  const meta = todoSourceMeta(todo.source_kind);
  const Icon = ICONS[meta.icon];
  const manual = isManualTodo(todo);
  const who = cleanSourceLabel(todo.source_label) || cleanSourceLabel(todo.sender_name);
  return (
    <div className="rounded-lg bg-surface-2 px-3 py-2 text-xs text-muted" data-testid="todo-source">
      <div className="flex items-center gap-1.5">
        {meta.logo ? <img src={meta.logo} alt="" className="h-3.5 w-3.5" /> : <Icon size={13} aria-hidden />}
        <span className="font-medium text-foreground">{sourceMetaLabel(meta, tr)}</span>
        {!manual && <span className="truncate">· {who || "Abgeleitet"}</span>}
        {typeof todo.source_date === "number" && (
          <span className="ml-auto shrink-0">
            {fmt.dateOnly(todo.source_date * 1000, { day: "numeric", month: "short", year: "2-digit" })}
          </span>
        )}
      </div>
      {!manual && todo.context && <p className="mt-1.5 whitespace-pre-wrap leading-snug">{todo.context}</p>}
    </div>
  );
}
