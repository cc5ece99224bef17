// Cmd/Ctrl+K: one search over everything the knowledge server holds for the user.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { CalendarDays, CheckSquare, Loader2, Mail, MessageCircle, Mic, Search, Sparkles } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { fetchDocumentThumbnail } from "../preview/api";
import { searchGlobal } from "./api";
import { openViewer } from "../lib/api/links";
import { buildTodoPrompt } from "../todos/prompt";
import {
  fileGlyph,
  hitAction,
  hitTitle,
  MIN_QUERY,
  SearchScheduler,
  sourceLabel,
  visibleGroups,
  wantsThumbnail,
  type GroupKey,
  type SearchAnswer,
  type SearchHit,
} from "./searchModel";
import { SearchPreview, type SearchPreviewTarget } from "./SearchPreview";
import { DialogFocus } from "../lib/DialogFocus";
import { useObjectUrl } from "../lib/useObjectUrl";
import { emitPageEvent } from "../shell/pageEvents";

export interface SearchOverlayProps {
  open: boolean;
  onClose: () => void;
}

const GROUP_ICON: Record<Exclude<GroupKey, "files" | "chat">, { icon: React.ReactNode; gradient: string }> = {
  mail: { icon: <Mail size={16} />, gradient: "from-sky-400 to-blue-600" },
  calendar: { icon: <CalendarDays size={16} />, gradient: "from-rose-400 to-red-600" },
  todos: { icon: <CheckSquare size={16} />, gradient: "from-emerald-400 to-green-600" },
  messages: { icon: <MessageCircle size={16} />, gradient: "from-lime-400 to-green-600" },
  recordings: { icon: <Mic size={16} />, gradient: "from-pink-400 to-rose-600" },
};

function FileGlyph({ name }: { name?: string }) {
  const g = fileGlyph(name);
  return (
    <span className="relative flex h-10 w-8 items-end overflow-hidden rounded-[4px] border border-border bg-white">
      <span
        className="w-full py-[1px] text-center text-[8px] font-bold leading-tight text-white"
        style={{ background: g.color }}
      >
        {g.label}
      </span>
    </span>
  );
}

function FileIcon({ hit }: { hit: SearchHit }) {
  const [blob, setBlob] = useState<Blob | null>(null);
  const thumb = wantsThumbnail(hit);
  const src = useObjectUrl(thumb ? blob : null);
  useEffect(() => {
    if (!thumb) return;
    let live = true;
    fetchDocumentThumbnail(hit.doc_id as number, 128)
      .then((r) => {
        if (live && r.hasThumb && r.blob && r.blob.size > 0) setBlob(r.blob);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [thumb, hit.doc_id]);
  if (src) return <img src={src} alt="" className="h-10 w-10 rounded-md object-cover" data-testid="search-thumb" />;
  return <FileGlyph name={hit.filename || hit.title} />;
}

function HitIcon({ group, hit }: { group: GroupKey; hit: SearchHit }) {
  if (group === "files") return <FileIcon hit={hit} />;
  if (group === "chat") return <img src="/icon-marlix.png" alt="" className="h-8 w-8 rounded-lg" />;
  const g = GROUP_ICON[group];
  return (
    <span className={`flex h-8 w-8 items-center justify-center rounded-lg bg-gradient-to-br ${g.gradient} text-white`}>
      {g.icon}
    </span>
  );
}

export function SearchOverlay({ open, onClose }: SearchOverlayProps) {
  const tr = useT();
  const [query, setQuery] = useState("");
  const [answer, setAnswer] = useState<SearchAnswer | null>(null);
  const [loading, setLoading] = useState(false);
  const [semantic, setSemantic] = useState(false);
  const [preview, setPreview] = useState<SearchPreviewTarget | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const scheduler = useMemo(
    () => new SearchScheduler((q, mode, limit) => searchGlobal(q, mode, limit), setAnswer, setLoading),
    [],
  );

  useEffect(() => {
    if (!open) {
      scheduler.reset();
      setQuery("");
      setAnswer(null);
      setLoading(false);
      setSemantic(false);
      setPreview(null);
      return;
    }
    const raf = requestAnimationFrame(() => input.current?.focus());
    return () => cancelAnimationFrame(raf);
  }, [open, scheduler]);

  useEffect(() => () => scheduler.reset(), [scheduler]);

  useEffect(() => {
    if (!open || preview) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, preview, onClose]);

  const changeQuery = (q: string) => {
    setQuery(q);
    scheduler.queryChanged(q, semantic);
  };

  const toggleSemantic = () => {
    const next = !semantic;
    setSemantic(next);
    scheduler.now(query, next);
  };

  const handToAssistant = useCallback(
    (hit: SearchHit) => {
      const kind = hit.source_kind || null;
      const text = buildTodoPrompt({
        subject: (hit.title || hit.filename || query).trim(),
        context: hit.snippet,
        sourceKind: kind,
        sourceLabel: sourceLabel(kind),
        origin: hit.sender,
        docId: typeof hit.doc_id === "number" ? hit.doc_id : null,
        permalink: hit.permalink,
      });
      emitPageEvent("ask", { text });
      onClose();
    },
    [query, onClose],
  );

  const openHit = (group: GroupKey, hit: SearchHit) => {
    const a = hitAction(group, hit);
    if (a.kind === "chat") setPreview({ kind: "chat", turnId: a.turnId });
    else if (a.kind === "calendar") setPreview({ kind: "calendar", hit: a.hit });
    else if (a.kind === "viewer") void openViewer(a.docId);
    else handToAssistant(hit);
  };

  if (!open) return null;
  const trimmed = query.trim();
  const groups = visibleGroups(answer);

  let body: React.ReactNode;
  if (trimmed.length < MIN_QUERY) {
    body = (
      <p className="px-5 py-8 text-center text-sm text-muted" data-testid="search-hint">
        {tr("chat.search.hintPrefix")} <strong>Enter</strong> {tr("chat.search.hintSuffix")}
      </p>
    );
  } else if (answer?.failed && !loading) {
    body = (
      <div
        className="flex flex-col items-center gap-3 px-5 py-8 text-center text-sm text-muted"
        role="alert"
        data-testid="search-failed"
      >
        <p>{tr("chat.search.failed", { term: trimmed })}</p>
        <button
          type="button"
          onClick={() => scheduler.now(query, semantic)}
          className="rounded-full border border-border px-3 py-1 text-[13px] text-foreground hover:bg-surface-2"
          data-testid="search-retry"
        >
          {tr("common.retry")}
        </button>
      </div>
    );
  } else if (groups.length === 0) {
    body = (
      <p className="px-5 py-8 text-center text-sm text-muted" data-testid="search-empty">
        {loading ? tr("chat.search.searching") : tr("chat.search.noResults", { term: trimmed })}
      </p>
    );
  } else {
    body = groups.map(({ key, hits }) => (
      <div key={key} className="py-2" data-group={key}>
        <div className="px-5 pb-1 text-[11px] font-semibold uppercase tracking-wide text-muted">
          {tr(`chat.search.group.${key}`)}
        </div>
        {hits.map((hit, i) => (
          // The row opens the hit; the hit's own button is its keyboard way (a button holds no
          // second button, so the hand-over sits beside it).
          <div
            key={`${hit.id ?? hit.doc_id ?? i}-${i}`}
            data-testid="search-hit"
            onClick={() => openHit(key, hit)}
            className="group mx-2 flex cursor-pointer items-center gap-3 rounded-xl px-3 py-2 hover:bg-surface-2"
          >
            <button
              type="button"
              onClick={(e) => {
                e.stopPropagation();
                openHit(key, hit);
              }}
              className="flex min-w-0 flex-1 items-center gap-3 text-left outline-none focus-visible:underline"
            >
              <HitIcon group={key} hit={hit} />
              <span className="min-w-0 flex-1">
                <span className="block truncate text-sm font-medium text-foreground">{hitTitle(hit)}</span>
                {hit.snippet && <span className="block truncate text-xs text-muted">{hit.snippet}</span>}
              </span>
            </button>
            <button
              type="button"
              className="shrink-0 rounded-full border border-border bg-surface px-3 py-1 text-xs font-medium opacity-0 transition-opacity group-hover:opacity-100 focus:opacity-100"
              data-testid="search-hit-task"
              onClick={(e) => {
                e.stopPropagation();
                handToAssistant(hit);
              }}
            >
              Mit marlix erledigen
            </button>
          </div>
        ))}
      </div>
    ));
  }

  return (
    <div
      className="fixed inset-0 z-[60] flex items-start justify-center bg-black/30 px-4 pt-[12vh]"
      onMouseDown={onClose}
      data-testid="search-overlay"
    >
      <DialogFocus>
        <div
          className="flex max-h-[70vh] w-full max-w-2xl flex-col overflow-hidden rounded-2xl border border-border bg-surface shadow-2xl"
          onMouseDown={(e) => e.stopPropagation()}
          role="dialog"
          aria-modal="true"
          aria-label={tr("a11y.search")}
          tabIndex={-1}
        >
          <div className="flex items-center gap-3 border-b border-border px-4 py-3">
            <Search size={18} className="text-muted" />
            <input
              ref={input}
              value={query}
              onChange={(e) => changeQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  toggleSemantic();
                }
              }}
              placeholder={tr("chat.search.placeholder")}
              className="min-w-0 flex-1 bg-transparent text-base outline-none"
              data-testid="search-input"
            />
            <button
              type="button"
              aria-pressed={semantic}
              title={tr("chat.search.semanticTitle")}
              onClick={toggleSemantic}
              data-testid="search-semantic"
              className={`inline-flex items-center gap-1 rounded-full px-3 py-1 text-xs font-medium ${semantic ? "bg-accent text-white" : "bg-surface-2 text-muted hover:bg-surface-3"}`}
            >
              <Sparkles size={12} />
              {tr("chat.search.semanticToggle")}
            </button>
            {loading ? (
              <Loader2 size={16} className="animate-spin text-muted" data-testid="search-loading" />
            ) : (
              <kbd className="hidden rounded border border-border px-1.5 text-[10px] text-muted sm:inline">esc</kbd>
            )}
          </div>
          <div className="flex-1 overflow-y-auto" data-testid="search-body">
            {body}
          </div>
          {answer && trimmed.length >= MIN_QUERY && (
            <div className="border-t border-border px-5 py-2 text-xs text-muted" data-testid="search-footer">
              {answer.mode === "full"
                ? answer.search_query
                  ? tr("chat.search.semanticExpanded", { query: answer.search_query })
                  : tr("chat.search.semantic")
                : tr("chat.search.keywordHint")}
            </div>
          )}
        </div>
      </DialogFocus>
      {preview && <SearchPreview target={preview} onClose={() => setPreview(null)} />}
    </div>
  );
}
