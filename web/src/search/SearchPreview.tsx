// The dark preview above the search dialog: a chat turn in its conversation, or a calendar hit.
import { useEffect, useRef, useState } from "react";
import { CalendarDays, X } from "lucide-react";
import { getChatContext } from "./api";
import { useLocale } from "../i18n/I18nProvider";
import { calendarEventFromHit, toMillis, UNTITLED, type SearchHit } from "./searchModel";
import { emitPageEvent } from "../shell/pageEvents";
import { useT } from "../i18n/I18nProvider";

export type SearchPreviewTarget = { kind: "chat"; turnId: number } | { kind: "calendar"; hit: SearchHit };

interface ContextTurn {
  id: number | string;
  role: string;
  content: string;
  created_at?: number;
}

const SHORT: Intl.DateTimeFormatOptions = { day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit" };
const LONG: Intl.DateTimeFormatOptions = {
  weekday: "short",
  day: "numeric",
  month: "long",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
};

function ChatContext({ turnId }: { turnId: number }) {
  const locale = useLocale();
  const [turns, setTurns] = useState<ContextTurn[] | null>(null);
  const target = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let live = true;
    setTurns(null);
    getChatContext(turnId, 8)
      .then((t) => live && setTurns(Array.isArray(t) ? (t as ContextTurn[]) : []))
      .catch(() => live && setTurns([]));
    return () => {
      live = false;
    };
  }, [turnId]);
  useEffect(() => {
    target.current?.scrollIntoView?.({ block: "center" });
  }, [turns]);
  if (turns === null) return <p className="p-6 text-sm text-zinc-400">Verlauf wird geladen …</p>;
  if (turns.length === 0) return <p className="p-6 text-sm text-zinc-400">Kein Verlauf gefunden.</p>;
  return (
    <div className="flex flex-col gap-3 p-5" data-testid="search-preview-chat">
      {turns.map((turn) => {
        const mine = String(turn.role).toLowerCase() === "user";
        const ms = toMillis(turn.created_at);
        const hit = String(turn.id) === String(turnId);
        return (
          <div
            key={String(turn.id)}
            ref={hit ? target : undefined}
            className={`flex flex-col ${mine ? "items-end" : "items-start"}`}
          >
            <span className="mb-1 text-xs text-zinc-400">
              {mine ? "Du" : "marlix"}
              {ms !== null && ` · ${new Date(ms).toLocaleString(locale, SHORT)}`}
            </span>
            <div
              data-target={hit ? "true" : undefined}
              className={`max-w-[85%] whitespace-pre-wrap rounded-2xl px-3 py-2 text-sm ${mine ? "bg-blue-600 text-white" : "bg-zinc-800 text-zinc-100"} ${
                hit ? "ring-2 ring-amber-400" : ""
              }`}
            >
              {turn.content}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function CalendarHit({ hit }: { hit: SearchHit }) {
  const locale = useLocale();
  const ms = toMillis(hit.when);
  return (
    <div className="p-6" data-testid="search-preview-calendar">
      <div className="flex items-center gap-3">
        <span className="flex h-10 w-10 items-center justify-center rounded-xl bg-gradient-to-br from-rose-400 to-red-600 text-white">
          <CalendarDays size={20} />
        </span>
        <div>
          <div className="font-semibold text-white">{hit.title || UNTITLED}</div>
          {ms !== null && (
            <div className="text-sm text-zinc-400" data-testid="search-preview-when">
              {new Date(ms).toLocaleString(locale, LONG)}
            </div>
          )}
        </div>
      </div>
      {hit.snippet && <p className="mt-4 whitespace-pre-wrap text-sm text-zinc-300">{hit.snippet}</p>}
      <button
        type="button"
        className="mt-5 rounded-full bg-white px-4 py-2 text-sm font-medium text-zinc-900 hover:bg-zinc-200"
        onClick={() => emitPageEvent("open-calendar-event", calendarEventFromHit(hit))}
      >
        Im Kalender öffnen
      </button>
    </div>
  );
}

/** Closed by its button, its backdrop or Escape (before any other Escape handler). */
export function SearchPreview({ target, onClose }: { target: SearchPreviewTarget; onClose: () => void }) {
  const tr = useT();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return (
    <div
      className="fixed inset-0 z-[65] flex items-center justify-center bg-black/50 p-6"
      onMouseDown={(e) => {
        e.stopPropagation();
        if (e.target === e.currentTarget) onClose();
      }}
      data-testid="search-preview"
    >
      <div className="relative flex max-h-[80vh] w-full max-w-xl flex-col overflow-hidden rounded-2xl bg-zinc-900 text-zinc-100 shadow-2xl">
        <button
          type="button"
          aria-label={tr("common.close")}
          title={tr("common.close")}
          onClick={onClose}
          className="absolute right-3 top-3 z-10 flex h-8 w-8 items-center justify-center rounded-full text-zinc-400 hover:bg-zinc-800 hover:text-white"
        >
          <X size={16} />
        </button>
        <div className="overflow-y-auto">
          {target.kind === "chat" ? <ChatContext turnId={target.turnId} /> : <CalendarHit hit={target.hit} />}
        </div>
      </div>
    </div>
  );
}
