import { ArrowLeft, Bell, ChevronDown } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useFmt, useT } from "../i18n/I18nProvider";
import { createTodo, fetchCompletedTodos } from "./api";
import { fetchInbox } from "../inbox/api";
import { notifyDataChanged, snapshotTodos, sortTodos, useDismiss, type InboxSnapshot, type TodoItem } from "../inbox";
import { showToast } from "../toast/toast";
import { loadBadgeData, type BadgeData } from "./";
import { SearchField } from "../inbox/SearchField";
import { TodoRow } from "./TodoRow";

export interface TodosPanelProps {
  open: boolean;
  onClose: () => void;
}

/** How long a ticked to-do stays in the open list before it moves to the done list. */
export const DONE_MOVE_MS = 3000;

export function TodosPanel({ open, onClose }: TodosPanelProps) {
  const tr = useT();
  const fmt = useFmt();
  const [snapshot, setSnapshot] = useState<InboxSnapshot | null>(null);
  const [completed, setCompleted] = useState<TodoItem[]>([]);
  const completedRef = useRef(completed);
  completedRef.current = completed;
  const [shownDone, setShownDone] = useState<Set<number>>(new Set());
  const [moved, setMoved] = useState<Set<number>>(new Set());
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  // Completed to-dos the user reopened, kept until the server has taken the change.
  const reopened = useRef(new Map<number, TodoItem>());
  const creating = useRef(false);
  const [doneOpen, setDoneOpen] = useState(false);
  const [badges, setBadges] = useState<BadgeData>({ projects: [], orgs: [] });
  const [chip, setChip] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [entry, setEntry] = useState("");
  const [entryReminder, setEntryReminder] = useState("");
  const [reminderOpen, setReminderOpen] = useState(false);
  const popRef = useRef<HTMLDivElement>(null);

  const loadSnapshot = useCallback(async () => {
    const s = await fetchInbox();
    if (s) setSnapshot(s as InboxSnapshot);
  }, []);

  useEffect(() => {
    if (!open) return;
    setShownDone(new Set());
    setMoved(new Set());
    reopened.current.clear();
    setDoneOpen(false);
    setChip(null);
    setSearch("");
    void loadSnapshot();
    void fetchCompletedTodos().then((c) => setCompleted(c as TodoItem[]));
    void loadBadgeData().then(setBadges);
  }, [open, loadSnapshot]);

  // Pending moves outlive a closed panel, not the component.
  useEffect(() => {
    const map = timers.current;
    return () => {
      for (const t of map.values()) clearTimeout(t);
      map.clear();
    };
  }, []);

  useDismiss(reminderOpen, popRef, () => setReminderOpen(false));

  const onToggle = useCallback((id: number, done: boolean) => {
    const back = reopened.current.get(id);
    reopened.current.delete(id);
    if (done && back) {
      // The server refused to reopen a completed to-do: it goes back into the done list.
      setCompleted((c) => (c.some((t) => t.id === id) ? c : [back, ...c]));
      return;
    }
    const map = timers.current;
    const pending = map.get(id);
    if (pending) clearTimeout(pending);
    map.delete(id);
    if (done) {
      setShownDone((s) => new Set(s).add(id));
      map.set(
        id,
        setTimeout(() => {
          map.delete(id);
          setMoved((s) => new Set(s).add(id));
        }, DONE_MOVE_MS),
      );
    } else {
      const drop = (s: Set<number>) => {
        const n = new Set(s);
        n.delete(id);
        return n;
      };
      setShownDone(drop);
      setMoved(drop);
      const item = completedRef.current.find((t) => t.id === id);
      if (item) reopened.current.set(id, item);
      setCompleted((c) => c.filter((t) => t.id !== id));
    }
  }, []);

  const todos = useMemo(() => sortTodos(snapshotTodos(snapshot)), [snapshot]);
  const open_ = todos.filter((t) => !(typeof t.id === "number" && moved.has(t.id)));
  const parentOf = useCallback((b: string) => badges.projects.find((p) => p.name === b)?.parent || null, [badges]);

  const chips = useMemo(() => {
    const set = new Set<string>();
    for (const t of open_) {
      if (!t.badge) continue;
      set.add(t.badge);
      const p = parentOf(t.badge);
      if (p) set.add(p);
    }
    return [...set].sort((a, b) => a.localeCompare(b));
  }, [open_, parentOf]);

  useEffect(() => {
    if (chip && !chips.includes(chip)) setChip(null);
  }, [chip, chips]);

  const q = search.trim().toLowerCase();
  const shown = open_.filter(
    (t) =>
      (!chip || t.badge === chip || (t.badge && parentOf(t.badge) === chip)) &&
      (!q || t.text.toLowerCase().includes(q)),
  );
  const movedItems = todos.filter((t) => typeof t.id === "number" && moved.has(t.id));
  const doneList = [...movedItems, ...completed.filter((c) => !movedItems.some((m) => m.id === c.id))];

  const create = async () => {
    const text = entry.trim();
    // One to-do per entry: a second Enter while it is being created sends nothing.
    if (!text || creating.current) return;
    creating.current = true;
    const ok = await createTodo(text, entryReminder || null, chip, Boolean(entryReminder)).finally(() => {
      creating.current = false;
    });
    if (ok) {
      setEntry("");
      setEntryReminder("");
      setReminderOpen(false);
      await loadSnapshot();
      notifyDataChanged();
    } else {
      showToast({
        kind: "info",
        text: "Aufgabe konnte nicht angelegt werden",
        body: "Bitte nochmal versuchen — der Text bleibt stehen.",
      });
    }
  };

  if (!open) return null;
  return (
    <div className="absolute inset-0 z-20 flex flex-col bg-surface" data-testid="todos-panel">
      <header className="flex items-center gap-3 border-b border-border px-4 py-3">
        <button
          type="button"
          onClick={onClose}
          aria-label={tr("common.back")}
          className="rounded-full p-1.5 hover:bg-surface-2"
        >
          <ArrowLeft size={18} />
        </button>
        <h2 className="text-lg font-semibold">Aufgaben</h2>
        <SearchField
          value={search}
          onChange={setSearch}
          placeholder={tr("widgets.searchTodos")}
          clearLabel={tr("common.delete")}
          testId="todos-search"
          className="ml-auto w-72"
        />
      </header>
      <div className="flex-1 overflow-y-auto px-4 py-3">
        <div className="mx-auto max-w-2xl">
          {chips.length > 0 && <ChipRow chips={chips} chip={chip} onChip={(c) => setChip(chip === c ? null : c)} />}
          <div className="relative mb-2 flex items-center gap-2 rounded-xl border border-border px-3 py-2">
            <input
              value={entry}
              onChange={(e) => setEntry(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void create()}
              placeholder={tr("widgets.newTask")}
              className="min-w-0 flex-1 bg-transparent text-sm outline-none"
              data-testid="todo-new"
            />
            {entryReminder && (
              <span className="text-xs text-muted">
                {fmt.date(entryReminder, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" })}
              </span>
            )}
            <button
              type="button"
              title={tr("widgets.reminder")}
              onClick={() => setReminderOpen(!reminderOpen)}
              className={`rounded p-1 hover:bg-surface-2 ${entryReminder ? "text-accent" : "text-muted-2"}`}
            >
              <Bell size={14} />
            </button>
            {reminderOpen && (
              <div
                ref={popRef}
                className="absolute right-0 top-full z-10 mt-1 w-64 rounded-xl border border-border bg-surface p-3 shadow-lg"
              >
                <div className="mb-2 text-xs font-medium">{tr("widgets.reminder")}</div>
                <input
                  type="datetime-local"
                  value={entryReminder}
                  onChange={(e) => setEntryReminder(e.target.value)}
                  className="w-full rounded border border-border px-1.5 py-1 text-sm"
                />
                <div className="mt-2 flex justify-end gap-2 text-xs">
                  <button type="button" onClick={() => (setEntryReminder(""), setReminderOpen(false))}>
                    {tr("common.delete")}
                  </button>
                  <button
                    type="button"
                    className="rounded bg-accent px-2 py-0.5 text-white"
                    onClick={() => setReminderOpen(false)}
                  >
                    {tr("common.done")}
                  </button>
                </div>
              </div>
            )}
          </div>
          <div className="space-y-0.5" data-testid="todos-open">
            {shown.map((t, i) => (
              <TodoRow
                key={t.id ?? `x-${i}`}
                todo={t}
                done={typeof t.id === "number" ? shownDone.has(t.id) : undefined}
                onToggle={onToggle}
              />
            ))}
          </div>
          {doneList.length > 0 && (
            <div className="mt-4">
              <button
                type="button"
                onClick={() => setDoneOpen(!doneOpen)}
                className="flex items-center gap-1 text-xs font-medium text-muted"
                data-testid="todos-done-toggle"
              >
                <ChevronDown size={14} className={`transition-transform ${doneOpen ? "" : "-rotate-90"}`} />
                Erledigt · {doneList.length}
              </button>
              {doneOpen && (
                <div className="mt-1 space-y-0.5" data-testid="todos-done">
                  {doneList.map((t, i) => (
                    <TodoRow key={t.id ?? `d-${i}`} todo={t} done onToggle={onToggle} />
                  ))}
                </div>
              )}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

function ChipRow({
  chips,
  chip,
  onChip,
}: {
  chips: string[];
  chip: string | null;
  onChip: (c: string | null) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [fade, setFade] = useState({ left: false, right: false });
  const measure = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    setFade({ left: el.scrollLeft > 4, right: el.scrollWidth - el.clientWidth - el.scrollLeft > 4 });
  }, []);
  useEffect(measure, [chips, measure]);
  const cls = (on: boolean) =>
    `shrink-0 rounded-full px-3 py-1 text-xs ${on ? "bg-foreground text-surface" : "bg-surface-2 text-muted hover:bg-surface-3"}`;
  return (
    <div className="relative mb-3">
      <div ref={ref} onScroll={measure} className="no-scrollbar flex gap-1.5 overflow-x-auto" data-testid="todo-chips">
        <button type="button" className={cls(chip === null)} onClick={() => onChip(null)}>
          Alle
        </button>
        {chips.map((c) => (
          <button key={c} type="button" className={cls(chip === c)} onClick={() => onChip(c)}>
            {c}
          </button>
        ))}
      </div>
      {fade.left && <div className="pointer-events-none absolute inset-y-0 left-0 w-6 bg-gradient-to-r from-surface" />}
      {fade.right && (
        <div className="pointer-events-none absolute inset-y-0 right-0 w-6 bg-gradient-to-l from-surface" />
      )}
    </div>
  );
}
