import { Bell, Check, ChevronDown, ExternalLink, FileText, Sparkles, UserRoundPlus, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useFmt, useT } from "../i18n/I18nProvider";
import { createProject, editTodoText, reassignTodo, setTodoBadge, setTodoReminder, updateTodoStatus } from "./api";
import { openExternal, openViewer } from "../lib/api";
import { notifyDataChanged, type TodoItem } from "../inbox";
import { showToast } from "../toast/toast";
import {
  NEW_PROJECT,
  badgeOptions,
  buildTodoPrompt,
  dropBadgeData,
  loadBadgeData,
  reminderText,
  sourceMetaLabel,
  todoSourceMeta,
  type BadgeData,
} from "./";
import { TodoSourceCard } from "./TodoSourceCard";
import { emitPageEvent, onPageEvent } from "../shell/pageEvents";

export interface TodoRowProps {
  todo: TodoItem;
  /** When given, the panel owns the done state. */
  done?: boolean;
  onToggle?: (id: number, done: boolean) => void;
}

const EMPTY_BADGES: BadgeData = { projects: [], orgs: [] };

export function TodoRow({ todo, done: doneProp, onToggle }: TodoRowProps) {
  const tr = useT();
  const fmt = useFmt();
  const hasId = typeof todo.id === "number";
  const [ownDone, setOwnDone] = useState(false);
  const done = doneProp ?? ownDone;
  const [expanded, setExpanded] = useState(false);
  const [badge, setBadge] = useState<string | null>(todo.badge ?? null);
  const [badges, setBadges] = useState<BadgeData>(EMPTY_BADGES);
  const [newProject, setNewProject] = useState<{ name: string; parent: string } | null>(null);
  const [reminder, setReminder] = useState(reminderText(todo.deadline_ts));
  const [text, setText] = useState(todo.text);
  const [editText, setEditText] = useState(todo.text);
  const [editing, setEditing] = useState(false);
  const [reassign, setReassign] = useState<{ open: boolean; name: string }>({ open: false, name: "" });
  const editRef = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  // Rows without an id still need to tell themselves apart from others.
  const token = useRef<object>({});
  const expandKey = todo.id ?? token.current;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // A new load of the data replaces the row's own edits.
  useEffect(() => {
    setText(todo.text);
    setEditText(todo.text);
    setBadge(todo.badge ?? null);
    setReminder(reminderText(todo.deadline_ts));
  }, [todo.text, todo.badge, todo.deadline_ts]);

  useEffect(() => {
    let live = true;
    loadBadgeData().then((d) => live && setBadges(d));
    return () => {
      live = false;
    };
  }, []);

  // One row is expanded page-wide.
  useEffect(() => {
    return onPageEvent("todo-expand", (key) => {
      if (key !== expandKey) setExpanded(false);
    });
  }, [expandKey]);

  useEffect(() => {
    if (editing) editRef.current?.focus();
  }, [editing]);

  const expand = (open: boolean) => {
    setExpanded(open);
    if (open) emitPageEvent("todo-expand", expandKey);
  };

  const toggle = async () => {
    const next = !done;
    setOwnDone(next);
    if (!hasId) return;
    const id = todo.id as number;
    onToggle?.(id, next);
    const ok = await updateTodoStatus(id, next ? "resolved" : "open");
    if (ok) {
      notifyDataChanged();
    } else {
      if (alive.current) setOwnDone(!next);
      onToggle?.(id, !next);
      showToast(
        {
          kind: "info",
          text: next ? "Aufgabe konnte nicht erledigt werden" : "Aufgabe konnte nicht wieder geöffnet werden",
          body: "Der Server hat die Änderung nicht angenommen — bitte nochmal versuchen.",
        },
        4000,
      );
    }
  };

  const saveText = () => {
    setEditing(false);
    const t = editText.trim();
    if (!t || t === text) {
      setEditText(text);
      return;
    }
    setText(t);
    setEditText(t);
    if (hasId) void editTodoText(todo.id as number, t).then(() => notifyDataChanged());
  };

  const onEditKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      saveText();
    } else if (e.key === "Escape") {
      e.preventDefault();
      setEditText(text);
      setEditing(false);
    }
  };

  const chooseBadge = (value: string) => {
    if (value === NEW_PROJECT) {
      setNewProject({ name: "", parent: "" });
      return;
    }
    setBadge(value || null);
    void setTodoBadge(todo.id as number, value);
  };

  const confirmProject = () => {
    const form = newProject;
    setNewProject(null);
    if (!form || !form.name.trim()) return;
    const name = form.name.trim();
    void createProject(name, form.parent || "").then((ok) => {
      if (!ok) return;
      dropBadgeData();
      loadBadgeData().then((d) => alive.current && setBadges(d));
    });
    setBadge(name);
    void setTodoBadge(todo.id as number, name);
  };

  const changeReminder = (value: string) => {
    setReminder(value);
    void setTodoReminder(todo.id as number, value || null);
  };

  const doReassign = async () => {
    const name = reassign.name.trim();
    if (!name || !hasId) return;
    const r = await reassignTodo(todo.id as number, { name });
    if (r.ok) {
      notifyDataChanged();
      showToast({ kind: "success", text: "An " + name + " verwiesen" }, 3000);
      if (alive.current) setReassign({ open: false, name: "" });
    } else {
      showToast({ kind: "info", text: "Verweisen fehlgeschlagen" }, 4000);
    }
  };

  const ask = () => {
    const meta = todoSourceMeta(todo.source_kind);
    const origin = [todo.source_label, todo.sender_name].filter((v) => !!v).join(" · ");
    const prompt = buildTodoPrompt({
      subject: text,
      context: todo.context,
      sourceKind: todo.source_kind,
      sourceLabel: sourceMetaLabel(meta, tr),
      origin: origin || null,
      docId: typeof todo.source_doc_id === "number" ? todo.source_doc_id : null,
      permalink: todo.permalink,
    });
    emitPageEvent("ask", { text: prompt });
  };

  const parentOf = (name: string) => badges.projects.find((p) => p.name === name)?.parent || null;
  const reminderLine = (() => {
    if (!reminder) return null;
    const d = new Date(reminder);
    if (Number.isNaN(d.getTime())) return null;
    const now = new Date();
    const today = d.toDateString() === now.toDateString();
    const opts: Intl.DateTimeFormatOptions = today
      ? { hour: "2-digit", minute: "2-digit" }
      : {
          day: "numeric",
          month: "short",
          hour: "2-digit",
          minute: "2-digit",
          ...(d.getFullYear() !== now.getFullYear() ? { year: "2-digit" } : {}),
        };
    return { text: fmt.date(d, opts), past: d.getTime() < now.getTime() };
  })();

  return (
    <div
      className={`group rounded-xl px-2 py-1.5 transition-colors ${expanded ? "bg-surface-2/70" : "hover:bg-surface-2/50"}`}
      data-testid="todo-row"
      data-todo-id={todo.id ?? ""}
      data-done={done ? "true" : "false"}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => e.stopPropagation()}
    >
      <div className="flex items-start gap-2">
        <button
          type="button"
          onClick={toggle}
          aria-label={done ? tr("panels.later.markOpen") : tr("panels.later.markDone")}
          title={done ? tr("panels.later.markOpen") : tr("panels.later.markDone")}
          className={`mt-0.5 flex h-[18px] w-[18px] shrink-0 items-center justify-center rounded-full border transition-colors ${
            done ? "border-emerald-500 bg-emerald-500 text-white" : "border-muted-2 hover:border-accent"
          }`}
          data-testid="todo-tick"
        >
          {done && <Check size={12} strokeWidth={3} />}
        </button>
        <div className="min-w-0 flex-1">
          {editing ? (
            <input
              ref={editRef}
              value={editText}
              onChange={(e) => setEditText(e.target.value)}
              onBlur={saveText}
              onKeyDown={onEditKey}
              className="w-full rounded border border-border bg-surface px-1.5 py-0.5 text-sm outline-none focus:border-accent"
              data-testid="todo-edit"
            />
          ) : (
            <button
              type="button"
              title={tr("widgets.clickToEdit")}
              onClick={() => {
                setEditing(true);
                expand(true);
              }}
              className={`block w-full text-left text-sm leading-snug [overflow-wrap:anywhere] ${done ? "text-muted-2 line-through" : "text-foreground"}`}
              data-testid="todo-text"
            >
              {text}
            </button>
          )}
          {(badge || reminderLine) && (
            <div className="mt-0.5 flex flex-wrap items-center gap-2 text-[11px] text-muted">
              {badge && (
                <span className="min-w-0 max-w-full rounded bg-accent-soft px-1.5 text-accent [overflow-wrap:anywhere]">
                  {parentOf(badge) ? `${parentOf(badge)} · ${badge}` : badge}
                </span>
              )}
              {reminderLine && (
                <span className={`inline-flex items-center gap-0.5 ${reminderLine.past ? "text-red-600" : ""}`}>
                  <Bell size={10} aria-hidden />
                  {reminderLine.text}
                </span>
              )}
            </div>
          )}
        </div>
        <button
          type="button"
          onClick={() => expand(!expanded)}
          aria-label={expanded ? tr("a11y.collapse") : tr("a11y.expand")}
          className="mt-0.5 shrink-0 rounded p-0.5 text-muted-2 hover:bg-surface-3 hover:text-foreground"
          data-testid="todo-expand"
        >
          <ChevronDown size={14} className={`transition-transform ${expanded ? "rotate-180" : ""}`} />
        </button>
      </div>

      {expanded && (
        <div className="mt-2 space-y-2 pl-6" data-testid="todo-expanded">
          <TodoSourceCard todo={todo} />
          {hasId && (
            <label className="flex items-center gap-2 text-xs text-muted">
              <span className="w-16 shrink-0">{tr("widgets.projectLabel")}</span>
              {newProject ? (
                <span className="flex flex-1 items-center gap-1">
                  <input
                    value={newProject.name}
                    placeholder={tr("widgets.newProject")}
                    onChange={(e) => setNewProject({ ...newProject, name: e.target.value })}
                    onKeyDown={(e) => e.key === "Enter" && confirmProject()}
                    className="min-w-0 flex-1 rounded border border-border bg-surface px-1.5 py-0.5"
                    autoFocus
                  />
                  <select
                    title={tr("widgets.parentClient")}
                    value={newProject.parent}
                    onChange={(e) => setNewProject({ ...newProject, parent: e.target.value })}
                    className="rounded border border-border bg-surface px-1 py-0.5"
                  >
                    <option value="">— kein Parent —</option>
                    {badges.orgs.map((o) => (
                      <option key={o.name} value={o.name}>
                        {o.name}
                      </option>
                    ))}
                  </select>
                  <button type="button" onClick={confirmProject} className="rounded bg-accent px-1.5 py-0.5 text-white">
                    OK
                  </button>
                  <button
                    type="button"
                    aria-label={tr("common.cancel")}
                    onClick={() => setNewProject(null)}
                    className="px-1"
                  >
                    ✕
                  </button>
                </span>
              ) : (
                <select
                  value={badge ?? ""}
                  onChange={(e) => chooseBadge(e.target.value)}
                  className="flex-1 rounded border border-border bg-surface px-1 py-0.5"
                  data-testid="todo-badge"
                >
                  {badgeOptions(badges, badge).map((o) => (
                    <option key={o.value} value={o.value}>
                      {o.label}
                    </option>
                  ))}
                </select>
              )}
            </label>
          )}
          {hasId && (
            <label className="flex items-center gap-2 text-xs text-muted">
              <span className="w-16 shrink-0">{tr("widgets.reminderLabel")}</span>
              <input
                type="datetime-local"
                value={reminder}
                onChange={(e) => changeReminder(e.target.value)}
                className="flex-1 rounded border border-border bg-surface px-1 py-0.5"
                data-testid="todo-reminder"
              />
              {reminder && (
                <button
                  type="button"
                  title={tr("widgets.removeReminder")}
                  onClick={() => changeReminder("")}
                  className="px-1"
                >
                  ✕
                </button>
              )}
            </label>
          )}
          <div className="flex flex-wrap items-center gap-1.5 text-xs">
            {typeof todo.source_doc_id === "number" ? (
              <button
                type="button"
                title={tr("widgets.viewSource")}
                onClick={() => openViewer(todo.source_doc_id as number, { highlight: (todo.context ?? "").trim() })}
                className="inline-flex items-center gap-1 rounded-full border border-border px-2 py-0.5 hover:bg-surface-3"
              >
                <FileText size={12} /> Quelle ansehen
              </button>
            ) : todo.permalink ? (
              <button
                type="button"
                onClick={() => openExternal(todo.permalink as string)}
                className="inline-flex items-center gap-1 rounded-full border border-border px-2 py-0.5 hover:bg-surface-3"
              >
                <ExternalLink size={12} /> {tr("widgets.openIn", { app: todo.source_label ?? "" })}
              </button>
            ) : null}
            {hasId && (
              <button
                type="button"
                onClick={() => setReassign({ open: !reassign.open, name: reassign.name })}
                className="inline-flex items-center gap-1 rounded-full border border-border px-2 py-0.5 hover:bg-surface-3"
                data-testid="todo-reassign-open"
              >
                <UserRoundPlus size={12} /> Verweisen an
              </button>
            )}
            <button
              type="button"
              onClick={ask}
              className="inline-flex items-center gap-1 rounded-full border border-accent/30 bg-accent-soft px-2 py-0.5 text-accent hover:bg-accent/20"
              data-testid="todo-ask"
            >
              <Sparkles size={12} /> <span className="marlix-shimmer-text">Mit marlix erledigen</span>
            </button>
          </div>
          {reassign.open && (
            <div className="flex items-center gap-1.5 text-xs">
              <input
                value={reassign.name}
                placeholder={tr("widgets.personName")}
                onChange={(e) => setReassign({ open: true, name: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void doReassign();
                  if (e.key === "Escape") setReassign({ open: false, name: reassign.name });
                }}
                className="min-w-0 flex-1 rounded border border-border bg-surface px-1.5 py-0.5"
                autoFocus
                data-testid="todo-reassign-name"
              />
              <button
                type="button"
                disabled={!reassign.name.trim()}
                onClick={() => void doReassign()}
                className="rounded bg-accent px-2 py-0.5 text-white disabled:opacity-40"
                data-testid="todo-reassign-submit"
              >
                {tr("widgets.reassignShort")}
              </button>
              <button
                type="button"
                aria-label={tr("common.cancel")}
                onClick={() => setReassign({ open: false, name: "" })}
              >
                <X size={12} />
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
