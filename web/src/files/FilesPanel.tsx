// The files panel: the drop area of the file store and the list of dropped files.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { AlertTriangle, ArrowLeft, Ban, Check, Loader2, ScanLine, UploadCloud } from "lucide-react";
import { useT } from "../i18n/I18nProvider";
import { UNSUPPORTED_INDEX_EXTENSIONS } from "./attachments";
import { fileStore, filePathLine, listedBadge, type ListedBadge } from "./fileStore";
import { DROPZONE_ATTR } from "./usePageFileRouting";

export interface FilesPanelProps {
  open: boolean;
  onClose: () => void;
}

/** The file store's state for components. */
export function useFileStore() {
  return useSyncExternalStore(fileStore.subscribe, fileStore.getState);
}

const BADGES: Record<ListedBadge, { cls: string; icon: React.ReactNode }> = {
  searchable: { cls: "bg-zinc-900 text-white", icon: <Check size={12} /> },
  unsupported: { cls: "bg-surface-2 text-muted", icon: <Ban size={12} /> },
  failed: { cls: "bg-red-100 text-red-700", icon: <AlertTriangle size={12} /> },
  ocr: { cls: "bg-amber-100 text-amber-800", icon: <ScanLine size={12} className="animate-pulse" /> },
  indexing: { cls: "bg-surface-2 text-muted", icon: <Loader2 size={12} className="animate-spin" /> },
};

function Badge({ kind, text }: { kind: ListedBadge; text: string }) {
  const b = BADGES[kind];
  return (
    <span
      className={`inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium ${b.cls}`}
      data-badge={kind}
    >
      {b.icon}
      {text}
    </span>
  );
}

/**
 * Mounted by the workspace for the life of the page; draws only while open. It keeps the
 * file store's list fresh (at mount, when opened or closed, and while files are in progress).
 */
export function FilesPanel({ open, onClose }: FilesPanelProps) {
  const tr = useT();
  const state = useFileStore();
  const [over, setOver] = useState(false);
  const picker = useRef<HTMLInputElement>(null);

  useEffect(() => fileStore.start(), []);
  useEffect(() => fileStore.setPanelOpen(open), [open]);

  if (!open) return null;
  const searchable = state.dropped.filter((f) => f.indexed).length;
  const empty = state.uploading.length === 0 && state.dropped.length === 0;

  return (
    <section className="absolute inset-0 z-30 flex flex-col overflow-y-auto bg-surface" data-testid="files-panel">
      <header className="sticky top-0 z-10 flex h-14 shrink-0 items-center gap-3 border-b border-border bg-surface/90 px-4 backdrop-blur">
        <button
          type="button"
          onClick={onClose}
          className="inline-flex items-center gap-1 rounded-full px-3 py-1 text-sm text-muted hover:bg-surface-2"
        >
          <ArrowLeft size={16} />
          {tr("common.back")}
        </button>
        <span className="font-semibold">{tr("panels.files.title")}</span>
      </header>
      <div className="mx-auto w-full max-w-3xl px-6 py-8">
        <h1 className="text-2xl font-semibold">{tr("panels.files.title")}</h1>
        <p className="mt-1 text-sm text-muted">{tr("panels.files.subtitle")}</p>
        <button
          type="button"
          {...{ [DROPZONE_ATTR]: "" }}
          data-testid="files-dropzone"
          onClick={() => picker.current?.click()}
          onDragOver={(e) => {
            e.preventDefault();
            setOver(true);
          }}
          onDragLeave={() => setOver(false)}
          onDrop={(e) => {
            e.preventDefault();
            setOver(false);
            void fileStore.indexDroppedFiles(Array.from(e.dataTransfer.files ?? []));
          }}
          className={`mt-6 flex w-full flex-col items-center justify-center gap-2 rounded-2xl border-2 border-dashed px-6 py-12 transition-colors ${
            over ? "border-accent bg-accent-soft" : "border-border hover:bg-surface-2"
          }`}
        >
          <UploadCloud size={28} className="text-muted" />
          <span className="font-medium">{tr(over ? "panels.files.dropRelease" : "panels.files.dropHere")}</span>
          <span className="text-sm text-muted">{tr("panels.files.orClick")}</span>
        </button>
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          data-testid="files-picker"
          onChange={(e) => {
            const files = Array.from(e.target.files ?? []);
            e.target.value = "";
            void fileStore.indexDroppedFiles(files);
          }}
        />
        <div className="mt-8 rounded-2xl border border-border">
          <div className="flex items-center justify-between border-b border-border px-4 py-3 text-sm">
            <span className="font-medium">{tr("panels.files.gdprServer")}</span>
            {state.listed && (
              <span className="text-muted" data-testid="files-searchable-count">
                {tr("panels.files.searchableCount", { count: searchable })}
              </span>
            )}
          </div>
          {state.refreshFailed && (
            <p
              className="border-b border-border px-4 py-2 text-sm text-amber-800"
              role="alert"
              data-testid="files-refresh-failed"
            >
              {tr(state.listed ? "panels.files.refreshFailed" : "panels.files.loadFailed")}
            </p>
          )}
          {empty && !state.listed ? (
            !state.refreshFailed && (
              <p className="px-4 py-6 text-center text-sm text-muted">{tr("panels.files.loading")}</p>
            )
          ) : empty ? (
            <p className="px-4 py-6 text-center text-sm text-muted">{tr("panels.files.empty")}</p>
          ) : (
            <ul className="divide-y divide-border" data-testid="files-list">
              {state.uploading.map((u) => (
                <li
                  key={u.id}
                  className="flex items-center justify-between gap-3 px-4 py-3"
                  data-testid="files-uploading-row"
                >
                  <div className="min-w-0">
                    <div className="truncate text-sm font-medium">{u.name}</div>
                    <div className="text-xs text-muted">{tr("panels.files.uploading")}</div>
                  </div>
                  <span className="inline-flex shrink-0 items-center gap-1 rounded-full bg-surface-2 px-2 py-0.5 text-xs text-muted">
                    <Loader2 size={12} className="animate-spin" />
                    {tr("panels.files.uploadingBadge")}
                  </span>
                </li>
              ))}
              {state.dropped.map((f) => {
                const kind = listedBadge(f, UNSUPPORTED_INDEX_EXTENSIONS);
                return (
                  <li
                    key={String(f.id)}
                    className="flex items-center justify-between gap-3 px-4 py-3"
                    data-testid="files-row"
                  >
                    <div className="min-w-0">
                      <div className="truncate text-sm font-medium">{f.filename}</div>
                      <div className="truncate text-xs text-muted">{filePathLine(f.path)}</div>
                    </div>
                    <Badge kind={kind} text={tr(`panels.files.badge.${kind}`)} />
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      </div>
    </section>
  );
}
