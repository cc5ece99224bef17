import { CalendarDays, FileScan, Loader2, Mail, Repeat, Upload } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type DragEvent, type ReactNode, type Ref } from "react";
import { useFmt, useT } from "../i18n/I18nProvider";
import { fetchInbox } from "./api";
import { fetchMailUnreadCount } from "../mail/api";
import { listAccounts } from "../account/api";
import {
  hasMailAccount,
  isFileDrag,
  isRunning,
  isToday,
  newestCreated,
  snapshotEvents,
  snapshotTodos,
  splitTodayEvents,
  useDataChanged,
  useRefreshTriggers,
  type CalendarEvent,
  type InboxSnapshot,
} from "./";
import { TodoRow } from "../todos/TodoRow";
import { onPageEvent } from "../shell/pageEvents";

export type WidgetPanel = "calendar" | "mail" | "todos" | "files" | null;

export interface WidgetColumnProps {
  /** The header slot (status banner of the connected accounts). */
  headerSlot?: ReactNode;
  /** Files dropped on the drop zone card, with the in-progress count and phase of the indexing. */
  onDropFiles?: (files: File[]) => void;
  dropBusyCount?: number;
  dropPhase?: string | null;
  onOpenTodos?: () => void;
  onOpenMail?: () => void;
  onOpenToday?: () => void;
  /** One event of the today card; the workspace opens the calendar in day view on it. */
  onOpenEvent?: (event: unknown) => void;
  onOpenFiles?: () => void;
  activePanel?: WidgetPanel;
  /** When true the column renders nothing and neither loads nor polls. */
  collapsed?: boolean;
  /** Full width on a blurred background instead of the fixed column. */
  overlay?: boolean;
  /** Handle of the root element (the product tour points at it). */
  rootRef?: Ref<HTMLElement>;
}

const DRAG_CLEAR_MS = 140;

function cardClass(active: boolean) {
  return `block w-full rounded-2xl border bg-surface p-3.5 text-left shadow-sm transition-shadow hover:shadow-md ${
    active ? "border-accent ring-2 ring-accent" : "border-border"
  }`;
}

export function WidgetColumn(props: WidgetColumnProps) {
  const { collapsed = false, overlay = false } = props;
  const tr = useT();
  const [snapshot, setSnapshot] = useState<InboxSnapshot | null>(null);
  // Null until a count was read: no count is no "0 unread".
  const [unread, setUnread] = useState<number | null>(null);
  const [loading, setLoading] = useState(true);
  const [mailAccount, setMailAccount] = useState<boolean | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const dragTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (dragTimer.current) clearTimeout(dragTimer.current);
    };
  }, []);

  const load = useCallback(async () => {
    const [s, n] = await Promise.all([fetchInbox(), fetchMailUnreadCount()]);
    if (!alive.current) return;
    if (s) setSnapshot(s as InboxSnapshot);
    if (typeof n === "number") setUnread(n); // a count that could not be read keeps the last one
    setLoading(false);
  }, []);

  const active = !collapsed;
  useEffect(() => {
    if (active) void load();
  }, [active, load]);
  useRefreshTriggers(load, active);
  useDataChanged(load, active);

  useEffect(() => {
    if (!active) return;
    const check = async () => {
      try {
        const accounts = await listAccounts();
        if (alive.current) setMailAccount(hasMailAccount(accounts as never[]));
      } catch {
        if (alive.current) setMailAccount((v) => (v === null ? true : v));
      }
    };
    void check();
    return onPageEvent("accounts-changed", () => void check());
  }, [active]);

  if (collapsed) return null;

  const onDragOver = (e: DragEvent) => {
    if (!isFileDrag(Array.from(e.dataTransfer?.types ?? []))) return;
    e.preventDefault();
    setDragOver(true);
    if (dragTimer.current) clearTimeout(dragTimer.current);
    dragTimer.current = setTimeout(() => setDragOver(false), DRAG_CLEAR_MS);
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
    setDragOver(false);
    const files = Array.from(e.dataTransfer?.files ?? []);
    if (files.length) props.onDropFiles?.(files);
  };

  const todos = snapshotTodos(snapshot);
  const todayEvents = snapshotEvents(snapshot).filter((ev) => isToday(ev));

  return (
    <aside
      ref={props.rootRef}
      data-testid="widget-column"
      data-marlix-dropzone=""
      onDragOver={onDragOver}
      onDrop={onDrop}
      className={
        overlay
          ? "flex h-full w-full flex-col gap-3 overflow-y-auto bg-surface/80 p-3 backdrop-blur"
          : "flex h-full w-80 shrink-0 flex-col gap-3 overflow-y-auto border-r border-border bg-surface-2/40 p-3"
      }
    >
      {props.headerSlot}
      <DropZoneCard
        busy={props.dropBusyCount ?? 0}
        phase={props.dropPhase ?? null}
        dragOver={dragOver}
        active={props.activePanel === "files"}
        onClick={props.onOpenFiles}
      />
      {todos.length > 0 && (
        // The card opens the to-dos on a click anywhere; for the keyboard its heading is the button
        // (the card holds buttons of its own, which a button may not).
        <div onClick={props.onOpenTodos} className={cardClass(props.activePanel === "todos")} data-testid="todos-card">
          <button
            type="button"
            title={tr("widgets.showAllTodos")}
            onClick={(e) => {
              e.stopPropagation();
              props.onOpenTodos?.();
            }}
            className="mb-1.5 flex w-full items-center justify-between text-left"
          >
            <span className="text-sm font-semibold">To-dos</span>
            <span className="rounded-full bg-surface-2 px-2 text-xs text-muted">{todos.length}</span>
          </button>
          <div className="-mx-1">
            {newestCreated(todos, 3).map((t, i) => (
              <TodoRow key={t.id ?? `w-${i}`} todo={t} />
            ))}
          </div>
          {todos.length > 3 && (
            <button
              type="button"
              onClick={(e) => {
                e.stopPropagation();
                props.onOpenTodos?.();
              }}
              className="mt-1 text-xs font-medium text-accent hover:underline"
            >
              {tr("widgets.showAllCount", { count: todos.length })}
            </button>
          )}
        </div>
      )}
      {mailAccount === true && (
        <button
          type="button"
          onClick={props.onOpenMail}
          className={cardClass(props.activePanel === "mail")}
          data-testid="mail-card"
        >
          <div className="flex items-center gap-3">
            <span className="flex h-9 w-9 items-center justify-center rounded-xl bg-sky-100 text-sky-700">
              <Mail size={18} />
            </span>
            <div className="min-w-0 flex-1">
              <div className="text-sm font-semibold">{tr("widgets.mailWidget.title")}</div>
              {loading ? (
                <div className="skeleton mt-1 h-3 w-20 rounded" />
              ) : unread === null ? (
                <div className="text-xs text-muted" data-testid="mail-unread-unknown">
                  {tr("widgets.unreadUnknown")}
                </div>
              ) : (
                <div className="text-xs text-muted">{tr("widgets.unreadCount", { count: unread })}</div>
              )}
            </div>
            {unread !== null && unread > 0 && (
              <span
                className="rounded-full bg-accent px-2 text-xs font-semibold text-white"
                data-testid="mail-unread-badge"
              >
                {unread}
              </span>
            )}
          </div>
        </button>
      )}
      <TodayCalendarCard
        events={todayEvents}
        loading={loading}
        active={props.activePanel === "calendar"}
        onOpen={props.onOpenToday}
        onEvent={props.onOpenEvent}
      />
    </aside>
  );
}

function DropZoneCard({
  busy,
  phase,
  dragOver,
  active,
  onClick,
}: {
  busy: number;
  phase: string | null;
  dragOver: boolean;
  active: boolean;
  onClick?: () => void;
}) {
  const tr = useT();
  const working = busy > 0 && !!phase && !dragOver;
  const key =
    phase === "upload"
      ? "widgets.dropzone.uploading"
      : phase === "ocr"
        ? "widgets.dropzone.ocr"
        : "widgets.dropzone.indexing";
  const line = working ? tr(key, { count: busy }) : dragOver ? tr("widgets.dropzone.release") : tr("widgets.dropHint");
  return (
    <button
      type="button"
      onClick={onClick}
      className={`${cardClass(active)} ${dragOver ? "border-dashed border-accent bg-accent-soft" : ""}`}
      data-testid="dropzone-card"
      data-drag-over={dragOver ? "true" : "false"}
    >
      <div className="flex items-center gap-3">
        <span className="flex h-9 w-9 items-center justify-center rounded-xl bg-violet-100 text-violet-700">
          {working ? (
            phase === "ocr" ? (
              <FileScan size={18} className="animate-pulse" />
            ) : (
              <Loader2 size={18} className="animate-spin" />
            )
          ) : (
            <Upload size={18} />
          )}
        </span>
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold">{tr("widgets.dropzone.title")}</div>
          <div className="truncate text-xs text-muted">{line}</div>
        </div>
        {working && <span className="rounded-full bg-accent px-2 text-xs font-semibold text-white">{busy}</span>}
      </div>
    </button>
  );
}

export function TodayCalendarCard({
  events,
  loading,
  active,
  onOpen,
  onEvent,
}: {
  events: CalendarEvent[];
  loading: boolean;
  active: boolean;
  onOpen?: () => void;
  onEvent?: (ev: CalendarEvent) => void;
}) {
  const tr = useT();
  const fmt = useFmt();
  const { allDay, timed } = splitTodayEvents(events);
  const nowSec = Date.now() / 1000;
  return (
    // Opens the calendar on a click anywhere; for the keyboard its heading is the button.
    <div onClick={onOpen} className={cardClass(active)} data-testid="today-card">
      <button
        type="button"
        onClick={(e) => {
          e.stopPropagation();
          onOpen?.();
        }}
        className="mb-2 flex w-full items-center gap-3 text-left"
      >
        <span className="flex h-9 w-9 items-center justify-center rounded-xl bg-emerald-100 text-emerald-700">
          <CalendarDays size={18} />
        </span>
        <span className="block min-w-0 flex-1">
          <span className="block text-sm font-semibold">{tr("widgets.calendarWidget.title")}</span>
          {loading ? (
            <span className="skeleton mt-1 block h-3 w-28 rounded" />
          ) : (
            <span className="block text-xs text-muted">
              {fmt.dateOnly(new Date(), { weekday: "short", day: "numeric", month: "long" })} ·{" "}
              {tr("widgets.eventCount", { count: timed.length })}
            </span>
          )}
        </span>
      </button>
      {loading ? (
        <div className="space-y-1.5">
          <div className="skeleton h-7 rounded" />
          <div className="skeleton h-7 rounded" />
        </div>
      ) : (
        <div className="space-y-1">
          {allDay.map((ev) => (
            <div key={ev.id} className="truncate rounded-md bg-emerald-50 px-2 py-1 text-xs text-emerald-800">
              {tr("cal.allDayBanner", { title: ev.title })}
            </div>
          ))}
          {timed.length === 0 && <div className="text-xs text-muted">{tr("widgets.noEventsToday")}</div>}
          {timed.map((ev) => {
            const running = isRunning(ev, nowSec);
            const faded = !running && ev.status === "overdue";
            return (
              <button
                key={ev.id}
                type="button"
                onClick={(e) => {
                  e.stopPropagation();
                  onEvent?.(ev);
                }}
                className={`flex w-full items-center gap-2 rounded-md px-1.5 py-1 text-left text-xs hover:bg-surface-2 ${
                  running ? "bg-accent-soft" : ""
                } ${faded ? "text-muted" : ""}`}
                data-testid="today-event"
                data-faded={faded ? "true" : undefined}
              >
                <span className="w-10 shrink-0 tabular-nums text-muted">{ev.time}</span>
                <span className={`h-4 w-1 shrink-0 rounded-full ${faded ? "bg-muted-2" : "bg-emerald-500"}`} />
                <span className="min-w-0 flex-1 truncate">{ev.title}</span>
                {ev.recurring && (
                  <Repeat size={11} aria-label={tr("widgets.series")} className="shrink-0 text-muted-2" />
                )}
                {running && (
                  <span className="shrink-0 rounded bg-accent px-1 text-[10px] font-semibold text-white">jetzt</span>
                )}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
