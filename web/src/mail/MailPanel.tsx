import {
  Archive,
  ArchiveRestore,
  ArrowLeft,
  Check,
  ChevronDown,
  Folder,
  Inbox,
  PenLine,
  PenSquare,
  Send,
} from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { t } from "../i18n/I18nDictionary";
import { useT } from "../i18n/I18nProvider";
import {
  archiveMail,
  fetchMailFolders,
  fetchMails,
  fetchMailThreadLocal,
  getMailSignature,
  markMailRead,
  searchMails,
} from "./api";
import { notifyDataChanged, useDataChanged, useDebouncedSearch, useDismiss, useRefreshTriggers } from "../inbox";
import {
  appendPage,
  filterWithSearch,
  insertAt,
  isOutbound,
  mailTimeMs,
  mergeInboxRefresh,
  prefetchThread,
  snippetOf,
  type MailDraft,
  type MailFolder,
  type MailItem,
  type ThreadMessage,
} from "./";
import { hideToast, showToast } from "../toast/toast";
import { MailComposer } from "./MailComposer";
import { MailListRow } from "./MailListRow";
import { MailThreadView, type NewestMessage } from "./MailThreadView";
import { SearchField } from "../inbox/SearchField";
import { SignatureEditor } from "./SignatureEditor";
import { useMediaQuery } from "../lib/useMediaQuery";

export interface MailPanelProps {
  open: boolean;
  onClose: () => void;
  /** Initial compose draft (a MailDraft), or none. */
  initialDraft?: unknown;
}

type Std = "inbox" | "sent" | "archive";
type View = "all" | "sent" | "archive";

interface ListState {
  items: MailItem[];
  total: number;
  has_more: boolean;
  loading: boolean;
  loadingMore: boolean;
  /** The last request for this list failed: what it holds is the last state that loaded. */
  failed: boolean;
}

const PAGE = 50;
const emptyList = (): ListState => ({
  items: [],
  total: 0,
  has_more: false,
  loading: false,
  loadingMore: false,
  failed: false,
});
const STD: Std[] = ["inbox", "sent", "archive"];
const isStd = (f: string): f is Std => (STD as string[]).includes(f);
const ARCHIVE_TAG = "mail-archive";

function asDraft(v: unknown): MailDraft | null {
  if (!v || typeof v !== "object") return null;
  const d = v as Partial<MailDraft>;
  return {
    to: Array.isArray(d.to) ? d.to.map(String) : [],
    cc: Array.isArray(d.cc) ? d.cc.map(String) : undefined,
    subject: typeof d.subject === "string" ? d.subject : "",
    body: typeof d.body === "string" ? d.body : "",
  };
}

export function MailPanel({ open, onClose, initialDraft }: MailPanelProps) {
  const tr = useT();
  const wide = !useMediaQuery("not all and (min-width: 1000px)");
  const [lists, setLists] = useState<Record<Std, ListState>>({
    inbox: emptyList(),
    sent: emptyList(),
    archive: emptyList(),
  });
  // `gen` counts the selections of custom folders: a page that arrives for an earlier one is dropped.
  const [custom, setCustom] = useState<ListState & { folder: string | null; gen: number }>({
    ...emptyList(),
    folder: null,
    gen: 0,
  });
  const customGen = useRef(0);
  const [folders, setFolders] = useState<MailFolder[]>([]);
  const [folder, setFolder] = useState("inbox");
  const [view, setView] = useState<View>("all");
  const [search, setSearch] = useState("");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const [unfolded, setUnfolded] = useState<Set<string>>(new Set());
  const [histories, setHistories] = useState<Record<string, ThreadMessage[]>>({});
  const [composing, setComposing] = useState(false);
  const [composeDraft, setComposeDraft] = useState<{ draft: MailDraft | null; n: number }>({ draft: null, n: 0 });
  const [signatureOpen, setSignatureOpen] = useState(false);
  const [signatureActive, setSignatureActive] = useState(false);
  const [folderMenu, setFolderMenu] = useState(false);
  const listsRef = useRef(lists);
  listsRef.current = lists;
  const archivedIds = useRef(new Set<string>());
  const loadingMore = useRef(new Set<string>());
  const folderMenuRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const patch = useCallback(
    (k: Std, fn: (s: ListState) => ListState) => setLists((l) => ({ ...l, [k]: fn(l[k]) })),
    [],
  );

  const loadStd = useCallback(
    async (k: Std) => {
      patch(k, (s) => ({ ...s, loading: true }));
      const r = await fetchMails({ limit: PAGE, offset: 0, folder: k });
      if (r.failed) {
        patch(k, (s) => ({ ...s, loading: false, failed: true }));
        return;
      }
      const items = r.mails ?? [];
      if (k === "archive") for (const m of items) archivedIds.current.add(m.id);
      patch(k, () => ({
        items,
        total: r.total ?? items.length,
        has_more: Boolean(r.has_more),
        loading: false,
        loadingMore: false,
        failed: false,
      }));
    },
    [patch],
  );

  const readSignature = useCallback(async () => {
    const s = await getMailSignature();
    setSignatureActive(s.html.trim() !== "" && (s.on_new !== false || s.on_reply !== false));
  }, []);

  // A failed refresh keeps the folders and counts that were read last.
  const loadFolders = useCallback(async () => {
    try {
      setFolders(await fetchMailFolders());
    } catch {
      /* the last folders stay */
    }
  }, []);

  // Each opening reloads the three lists, the folders and the signature state.
  useEffect(() => {
    if (!open) return;
    for (const k of STD) void loadStd(k);
    void loadFolders();
    void readSignature();
  }, [open, loadStd, loadFolders, readSignature]);

  // A chat draft opens the composer; a different draft mounts a new composer.
  useEffect(() => {
    if (!open) return;
    const d = asDraft(initialDraft);
    if (!d) return;
    setComposeDraft((c) => ({ draft: d, n: c.n + 1 }));
    setComposing(true);
    setSelectedId(null);
  }, [open, initialDraft]);

  const refreshInbox = useCallback(async () => {
    const r = await fetchMails({ limit: PAGE, offset: 0, folder: "inbox" });
    const failed = Boolean(r.failed);
    const fresh = failed ? null : (r.mails ?? []);
    setLists((l) => {
      const merged = mergeInboxRefresh(l.inbox.items, fresh, archivedIds.current);
      const total = failed ? l.inbox.total : (r.total ?? l.inbox.total);
      if (merged === l.inbox.items && total === l.inbox.total && failed === l.inbox.failed) return l;
      return { ...l, inbox: { ...l.inbox, items: merged, total, failed } };
    });
  }, []);

  const timerRefresh = useCallback(() => {
    void refreshInbox();
    void loadFolders();
  }, [refreshInbox, loadFolders]);
  useRefreshTriggers(timerRefresh, open);
  useDataChanged(refreshInbox, open);

  // A custom folder loads its own list; an answer for a folder left meanwhile is dropped.
  useEffect(() => {
    if (!open || isStd(folder)) return;
    let live = true;
    const gen = ++customGen.current;
    setCustom({ ...emptyList(), loading: true, folder, gen });
    void fetchMails({ limit: PAGE, offset: 0, folder }).then((r) => {
      if (!live) return;
      const items = r.mails ?? [];
      setCustom({
        items,
        total: r.total ?? items.length,
        has_more: Boolean(r.has_more),
        loading: false,
        loadingMore: false,
        failed: Boolean(r.failed),
        folder,
        gen,
      });
    });
    return () => {
      live = false;
    };
  }, [open, folder]);

  const { results, searching } = useDebouncedSearch(search, searchMails);

  const currentKey: Std | null = !isStd(folder)
    ? null
    : view === "sent"
      ? "sent"
      : view === "archive"
        ? "archive"
        : "inbox";
  const current: ListState = currentKey ? lists[currentKey] : custom;
  const shown = useMemo(() => filterWithSearch(current.items, search, results), [current.items, search, results]);
  const selected = useMemo(() => {
    if (!selectedId) return null;
    return (
      shown.find((m) => m.id === selectedId) ??
      [...lists.inbox.items, ...lists.sent.items, ...lists.archive.items, ...custom.items].find(
        (m) => m.id === selectedId,
      ) ??
      null
    );
  }, [selectedId, shown, lists, custom.items]);

  const loadMore = useCallback(async () => {
    const gen = custom.gen;
    const key = currentKey ?? "custom:" + gen;
    if (!current.has_more || loadingMore.current.has(key)) return;
    loadingMore.current.add(key);
    // A custom folder's page belongs to the selection it was asked for, not to the folder shown since.
    const set = (fn: (s: ListState) => ListState) =>
      currentKey ? patch(currentKey, fn) : setCustom((c) => (c.gen === gen ? { ...c, ...fn(c) } : c));
    set((s) => ({ ...s, loadingMore: true }));
    const r = await fetchMails({ limit: PAGE, offset: current.items.length, folder: currentKey ?? folder });
    loadingMore.current.delete(key);
    set((s) =>
      r.failed
        ? { ...s, loadingMore: false, failed: true }
        : {
            ...s,
            items: appendPage(s.items, r.mails ?? []),
            total: r.total ?? s.total,
            has_more: Boolean(r.has_more),
            loadingMore: false,
            failed: false,
          },
    );
  }, [current, currentKey, folder, custom.gen, patch]);

  const onScroll = () => {
    const el = listRef.current;
    if (el && el.scrollHeight - el.scrollTop - el.clientHeight < 240) void loadMore();
  };

  const activeFolder = isStd(folder) ? (view === "all" ? "inbox" : view) : folder;

  const select = useCallback(
    (m: MailItem, messageId?: string) => {
      setComposing(false);
      setSelectedId(m.id);
      setFocusedId(messageId ?? m.graph_id ?? null);
      if (m.graph_id && m.is_read === false) {
        // Read wherever the entry is held; the count that drops is the one of the folder it was opened in.
        const markRead = (s: ListState) =>
          s.items.some((x) => x.id === m.id)
            ? { ...s, items: s.items.map((x) => (x.id === m.id ? { ...x, is_read: true } : x)) }
            : s;
        setLists((l) => ({ inbox: markRead(l.inbox), sent: markRead(l.sent), archive: markRead(l.archive) }));
        setCustom((c) => ({ ...c, ...markRead(c) }));
        setFolders((fs) =>
          fs.map((f) => (f.folder === activeFolder ? { ...f, unread: Math.max(0, (f.unread ?? 0) - 1) } : f)),
        );
        void markMailRead(m.graph_id, true).finally(() => notifyDataChanged());
      }
      const i = shown.findIndex((x) => x.id === m.id);
      if (i >= 0) {
        prefetchThread(shown[i - 1]);
        prefetchThread(shown[i + 1]);
      }
      requestAnimationFrame(() => {
        const rows = listRef.current?.querySelectorAll<HTMLElement>("[data-mail-id]") ?? [];
        Array.from(rows)
          .find((r) => r.dataset.mailId === m.id)
          ?.scrollIntoView?.({ block: "nearest" });
      });
    },
    [activeFolder, shown],
  );

  const toggleFold = (m: MailItem) => {
    setUnfolded((s) => {
      const n = new Set(s);
      if (n.has(m.id)) {
        n.delete(m.id);
        return n;
      }
      n.add(m.id);
      if (m.graph_id && !(m.id in histories)) {
        void fetchMailThreadLocal(m.graph_id).then((h) => setHistories((all) => ({ ...all, [m.id]: h })));
      }
      return n;
    });
  };

  const putBack = (m: MailItem, index: number) => {
    setLists((l) => {
      if (l.inbox.items.some((x) => x.id === m.id)) return l;
      archivedIds.current.delete(m.id);
      return {
        ...l,
        inbox: { ...l.inbox, items: insertAt(l.inbox.items, index, m), total: l.inbox.total + 1 },
        archive: {
          ...l.archive,
          items: l.archive.items.filter((x) => x.id !== m.id),
          total: Math.max(0, l.archive.total - 1),
        },
      };
    });
  };

  const archive = async (m: MailItem) => {
    if (!m.graph_id) {
      showToast({ kind: "info", text: t("mail.toast.cannotArchive") });
      return;
    }
    const index = listsRef.current.inbox.items.findIndex((x) => x.id === m.id);
    archivedIds.current.add(m.id);
    setLists((l) => ({
      ...l,
      inbox: { ...l.inbox, items: l.inbox.items.filter((x) => x.id !== m.id), total: Math.max(0, l.inbox.total - 1) },
      archive: l.archive.items.some((x) => x.id === m.id)
        ? l.archive
        : { ...l.archive, items: [m, ...l.archive.items], total: l.archive.total + 1 },
    }));
    if (selectedId === m.id) setSelectedId(null);
    // The undo waits for the archive request: sent at once, the restore could reach the server
    // first and the archive then win. A failed archive leaves nothing to undo.
    const archiving = archiveMail(m.graph_id, true);
    let undone = false;
    showToast({
      kind: "prompt",
      tag: ARCHIVE_TAG,
      text: t("mail.toast.archived"),
      body: m.subject || m.label || "",
      actions: [
        {
          label: t("mail.toast.undo"),
          variant: "primary",
          onClick: async () => {
            undone = true;
            hideToast(ARCHIVE_TAG);
            putBack(m, index < 0 ? 0 : index);
            if (!(await archiving)) return;
            await archiveMail(m.graph_id as string, false);
            notifyDataChanged();
          },
        },
      ],
    });
    const ok = await archiving;
    if (ok) {
      notifyDataChanged();
    } else if (!undone) {
      putBack(m, index < 0 ? 0 : index);
      hideToast(ARCHIVE_TAG);
      showToast({ kind: "info", text: t("mail.toast.archiveFailed"), body: t("mail.toast.serverUnreachable") });
    }
  };

  const restore = async (m: MailItem) => {
    if (!m.graph_id) return;
    const aIndex = listsRef.current.archive.items.findIndex((x) => x.id === m.id);
    archivedIds.current.delete(m.id);
    setLists((l) => ({
      ...l,
      archive: {
        ...l.archive,
        items: l.archive.items.filter((x) => x.id !== m.id),
        total: Math.max(0, l.archive.total - 1),
      },
      inbox: l.inbox.items.some((x) => x.id === m.id)
        ? l.inbox
        : { ...l.inbox, items: [m, ...l.inbox.items], total: l.inbox.total + 1 },
    }));
    if (selectedId === m.id) setSelectedId(null);
    showToast({ kind: "success", text: t("mail.toast.restored") });
    if (await archiveMail(m.graph_id, false)) {
      notifyDataChanged();
      return;
    }
    archivedIds.current.add(m.id);
    setLists((l) => ({
      ...l,
      inbox: { ...l.inbox, items: l.inbox.items.filter((x) => x.id !== m.id), total: Math.max(0, l.inbox.total - 1) },
      archive: l.archive.items.some((x) => x.id === m.id)
        ? l.archive
        : { ...l.archive, items: insertAt(l.archive.items, aIndex, m), total: l.archive.total + 1 },
    }));
    showToast({ kind: "info", text: t("mail.toast.restoreFailed"), body: t("mail.toast.serverUnreachable") });
  };

  const onReplied = useCallback(
    (text: string) => {
      if (!selectedId) return;
      patch("inbox", (s) => {
        const m = s.items.find((x) => x.id === selectedId);
        if (!m) return s;
        const moved = {
          ...m,
          snippet: snippetOf(text) || m.snippet,
          ts: Date.now(),
          is_read: true,
          you_replied_last: true,
        };
        return { ...s, items: [moved, ...s.items.filter((x) => x.id !== selectedId)] };
      });
    },
    [selectedId, patch],
  );

  const onSynced = useCallback(
    (entryId: string, newest: NewestMessage) => {
      patch("inbox", (s) => {
        const m = s.items.find((x) => x.id === entryId);
        if (!m || isOutbound(newest.direction) || newest.ts === null) return s;
        const held = mailTimeMs(m.ts) ?? 0;
        const nts = mailTimeMs(newest.ts) ?? 0;
        if (nts <= held) return s;
        const upd = {
          ...m,
          sender_name: newest.sender_name,
          sender_email: newest.sender_email,
          snippet: newest.snippet,
          ts: newest.ts,
        };
        return { ...s, items: s.items.map((x) => (x.id === entryId ? upd : x)) };
      });
    },
    [patch],
  );

  // Keyboard: arrows move the selection, Escape clears it (or closes the composer). A layout
  // effect, so the listener knows the rows as soon as they are on screen: a key pressed right
  // after a list arrived is not answered from the empty list before it.
  useLayoutEffect(() => {
    if (!open || signatureOpen) return;
    const onKey = (e: KeyboardEvent) => {
      const el = document.activeElement as HTMLElement | null;
      if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable)) return;
      if (composing) {
        if (e.key === "Escape") setComposing(false);
        return;
      }
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        if (shown.length === 0) return;
        const i = shown.findIndex((m) => m.id === selectedId);
        const next = i < 0 ? 0 : e.key === "ArrowDown" ? Math.min(shown.length - 1, i + 1) : Math.max(0, i - 1);
        select(shown[next]);
      } else if (e.key === "Escape") {
        setSelectedId(null);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, signatureOpen, composing, shown, selectedId, select]);

  useDismiss(folderMenu, folderMenuRef, () => setFolderMenu(false));

  const chooseFolder = (f: string) => {
    setFolder(isStd(f) ? "inbox" : f);
    setView(f === "sent" ? "sent" : f === "archive" ? "archive" : "all");
    setSelectedId(null);
    setFolderMenu(false);
  };
  const openComposer = () => {
    setComposeDraft((c) => ({ draft: null, n: c.n + 1 }));
    setComposing(true);
    setSelectedId(null);
  };

  if (!open) return null;

  const folderName = (f: string) =>
    f === "inbox"
      ? "Posteingang"
      : f === "sent"
        ? "Gesendet"
        : f === "archive"
          ? "Archiv"
          : folders.find((x) => x.folder === f)?.name || f.split("/").pop() || f;
  const unreadOf = (f: string) => folders.find((x) => x.folder === f)?.unread ?? 0;
  const customFolders = folders.filter((f) => !isStd(f.folder));
  const stdIcons = { inbox: Inbox, sent: Send, archive: Archive };
  const emptyText =
    view === "sent"
      ? "Keine gesendeten Mails."
      : view === "archive"
        ? "Archiv ist leer."
        : !isStd(folder)
          ? "Ordner ist leer."
          : "Posteingang leer 🎉";

  const folderButton = (f: string, label: string, Icon: typeof Inbox) => (
    <button
      key={f}
      type="button"
      onClick={() => chooseFolder(f)}
      className={`flex w-full items-center gap-2 rounded-lg px-2.5 py-1.5 text-left text-sm ${activeFolder === f ? "bg-accent-soft font-medium text-accent" : "hover:bg-surface-2"}`}
      data-testid={`mail-folder-${f}`}
    >
      <Icon size={15} className="shrink-0" />
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {unreadOf(f) > 0 && <span className="text-xs text-muted">{unreadOf(f)}</span>}
    </button>
  );
  const folderList = (
    <>
      {STD.map((f) => folderButton(f, folderName(f), stdIcons[f]))}
      {customFolders.length > 0 && <div className="my-1.5 border-t border-border" />}
      {customFolders.map((f) => folderButton(f.folder, f.name || folderName(f.folder), Folder))}
    </>
  );

  const listColumn = (
    <section className={`flex min-h-0 flex-col border-r border-border ${wide ? "w-[360px] shrink-0" : "flex-1"}`}>
      <div className="flex items-center gap-2 px-3 py-2.5">
        <div className="min-w-0 flex-1">
          <h3 className="truncate text-base font-semibold" data-testid="mail-list-title">
            {folderName(activeFolder)}
          </h3>
          <div className="text-xs text-muted">
            {current.items.length}
            {current.has_more ? "+" : ""} Unterhaltungen
          </div>
          {current.failed && current.items.length > 0 && (
            <div
              role="status"
              className="mt-0.5 text-xs text-amber-700 dark:text-amber-300"
              data-testid="mail-list-failed"
            >
              {tr("mail.list.refreshFailed")}
            </div>
          )}
        </div>
        <button
          type="button"
          aria-label={tr("mail.list.editSignature")}
          title={signatureActive ? tr("mail.list.signatureAttached") : tr("mail.list.signature")}
          onClick={() => setSignatureOpen(true)}
          className="relative rounded-full p-1.5 text-muted hover:bg-surface-2"
          data-testid="mail-signature-button"
        >
          <PenLine size={16} />
          {signatureActive && (
            <Check size={10} className="absolute bottom-0.5 right-0.5 rounded-full bg-emerald-500 text-white" />
          )}
        </button>
        <button
          type="button"
          aria-label={tr("mail.list.newMailWrite")}
          title={tr("mail.list.newMailTitle")}
          onClick={openComposer}
          className="rounded-full bg-accent p-1.5 text-white hover:opacity-90"
          data-testid="mail-new"
        >
          <PenSquare size={16} />
        </button>
      </div>
      <div ref={listRef} onScroll={onScroll} className="min-h-0 flex-1 overflow-y-auto" data-testid="mail-list">
        {current.loading && current.items.length === 0 ? (
          <div className="p-4 text-sm text-muted">{tr("mail.list.loadingMailbox")}</div>
        ) : shown.length === 0 ? (
          <div className="p-4 text-sm text-muted" data-testid="mail-list-empty">
            {!search.trim()
              ? current.failed
                ? tr("mail.list.loadFailed")
                : emptyText
              : searching
                ? tr("mail.list.searching")
                : `Keine Treffer für „${search.trim()}".`}
          </div>
        ) : (
          shown.map((m) => (
            <MailListRow
              key={m.id}
              item={m}
              selected={m.id === selectedId}
              unfolded={unfolded.has(m.id)}
              history={histories[m.id]}
              focusedId={m.id === selectedId ? focusedId : null}
              onSelect={select}
              onToggleFold={toggleFold}
              onHover={prefetchThread}
            />
          ))
        )}
        {current.loadingMore && <div className="p-3 text-center text-xs text-muted">{tr("mail.list.loadingMore")}</div>}
      </div>
    </section>
  );

  const navButton = selected ? (
    view === "archive" ? (
      <button
        type="button"
        onClick={() => void restore(selected)}
        className="inline-flex items-center gap-1.5 rounded-full border border-border px-3 py-1 text-sm hover:bg-surface-2"
        data-testid="mail-restore"
      >
        <ArchiveRestore size={14} /> Wiederherstellen
      </button>
    ) : !isOutbound(selected.direction) && selected.graph_id ? (
      <button
        type="button"
        onClick={() => void archive(selected)}
        className="inline-flex items-center gap-1.5 rounded-full border border-border px-3 py-1 text-sm hover:bg-surface-2"
        data-testid="mail-archive"
      >
        <Archive size={14} /> Archivieren
      </button>
    ) : null
  ) : null;

  const backToList = !wide ? (
    <button
      type="button"
      aria-label={tr("mail.list.backToList")}
      onClick={() => (setSelectedId(null), setComposing(false))}
      className="rounded-full p-1.5 hover:bg-surface-2"
    >
      <ArrowLeft size={16} />
    </button>
  ) : null;

  const readingPane = (
    <section className="flex min-h-0 min-w-0 flex-1 flex-col" data-testid="mail-reading-pane">
      {composing ? (
        <MailComposer key={composeDraft.n} draft={composeDraft.draft} onClose={() => setComposing(false)} />
      ) : selected ? (
        <MailThreadView
          key={selected.id}
          item={selected}
          focusedId={focusedId}
          back={backToList}
          nav={navButton}
          onReplied={onReplied}
          onSynced={onSynced}
        />
      ) : (
        <div className="flex flex-1 flex-col items-center justify-center gap-3 text-sm text-muted">
          <p>{tr("mail.list.pickToRead")}</p>
          <button type="button" onClick={openComposer} className="rounded-full bg-accent px-4 py-1.5 text-white">
            {tr("mail.list.newMailTitle")}
          </button>
        </div>
      )}
    </section>
  );

  return (
    <div className="absolute inset-0 z-30 flex flex-col bg-surface" data-testid="mail-panel">
      <header className="flex items-center gap-3 border-b border-border px-4 py-2.5">
        <button
          type="button"
          onClick={onClose}
          aria-label={tr("common.back")}
          className="rounded-full p-1.5 hover:bg-surface-2"
          data-testid="mail-close"
        >
          <ArrowLeft size={18} />
        </button>
        <span className="text-base font-semibold">Mail</span>
        {!wide && !composing && (
          <div ref={folderMenuRef} className="relative">
            <button
              type="button"
              onClick={() => setFolderMenu(!folderMenu)}
              className="inline-flex items-center gap-1 rounded-full bg-surface-2 px-3 py-1 text-sm"
            >
              {folderName(activeFolder)} <ChevronDown size={14} />
            </button>
            {folderMenu && (
              <div className="absolute left-0 top-full z-20 mt-1 w-56 rounded-xl border border-border bg-surface p-1.5 shadow-lg">
                {folderList}
              </div>
            )}
          </div>
        )}
        <SearchField
          value={search}
          onChange={setSearch}
          placeholder={tr("mail.list.searchPlaceholder")}
          clearLabel={tr("mail.list.clearSearch")}
          testId="mail-search"
          className="ml-auto w-80 max-w-[45vw]"
        />
      </header>
      <div className="flex min-h-0 flex-1">
        {wide && !composing && <nav className="w-52 shrink-0 space-y-0.5 border-r border-border p-2">{folderList}</nav>}
        {wide ? (
          <>
            {listColumn}
            {readingPane}
          </>
        ) : selected || composing ? (
          readingPane
        ) : (
          listColumn
        )}
      </div>
      <SignatureEditor
        open={signatureOpen}
        onClose={() => {
          setSignatureOpen(false);
          void readSignature();
        }}
      />
    </div>
  );
}
