// The file store ("Dateiablage"): files dropped to be indexed, the server's list of dropped
// files, its polling, and the summary toasts. One store per page.
import { fetchDroppedFiles } from "./api";
import { t } from "../i18n/I18nDictionary";
import { showToast } from "../toast/toast";
import { indexFile } from "./upload";

export interface DroppedFile {
  id: number | string;
  filename: string;
  path: string;
  indexed: boolean;
  status: string;
}

export interface UploadingEntry {
  id: string;
  name: string;
}

export interface FileStoreState {
  dropped: DroppedFile[];
  uploading: UploadingEntry[];
  panelOpen: boolean;
  /** The server's list has been read at least once (until then an empty list says nothing). */
  listed: boolean;
  /** The last refresh failed: `dropped` is the last list that was read. */
  refreshFailed: boolean;
}

const INITIAL: FileStoreState = { dropped: [], uploading: [], panelOpen: false, listed: false, refreshFailed: false };

export type DropPhase = "upload" | "ocr" | "index" | null;

export const INDEX_WORKERS = 5;
export const REFRESH_BUSY_MS = 1500;
export const REFRESH_PANEL_MS = 4000;

const unfinished = (f: DroppedFile) => !f.indexed && f.status !== "failed";

/** The drop zone card's count of files in progress and the phase it shows. */
export function dropZoneStatus(s: Pick<FileStoreState, "dropped" | "uploading">): { count: number; phase: DropPhase } {
  const open = s.dropped.filter(unfinished);
  const count = s.uploading.length + open.length;
  if (s.uploading.length > 0) return { count, phase: "upload" };
  if (open.some((f) => f.status === "extracting_heavy")) return { count, phase: "ocr" };
  return { count, phase: open.length > 0 ? "index" : null };
}

/** When the next refresh of the list is due, or null for none. */
export function nextRefreshDelay(s: Pick<FileStoreState, "dropped" | "uploading" | "panelOpen">): number | null {
  if (s.uploading.length > 0 || s.dropped.some(unfinished)) return REFRESH_BUSY_MS;
  return s.panelOpen ? REFRESH_PANEL_MS : null;
}

type Listener = () => void;

export class FileStore {
  private state: FileStoreState = INITIAL;
  // Refreshes are numbered; an answer older than the last one taken is dropped.
  private asked = 0;
  private taken = 0;
  private listeners = new Set<Listener>();
  private droppedNames = new Set<string>();
  private announced = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private started = 0;

  constructor(
    private readonly index: (f: File) => Promise<{ ok: boolean; deduped: boolean }> = indexFile,
    private readonly list: () => Promise<DroppedFile[]> = fetchDroppedFiles as () => Promise<DroppedFile[]>,
  ) {}

  getState = (): FileStoreState => this.state;

  subscribe = (l: Listener): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  private set(patch: Partial<FileStoreState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
    this.schedule();
  }

  private schedule(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (this.started === 0) return;
    const delay = nextRefreshDelay(this.state);
    if (delay !== null) this.timer = setTimeout(() => void this.refresh(), delay);
  }

  /**
   * Starts the polling (first refresh at once); the returned function stops it. When the last
   * user stops (the workspace goes, at sign-out), the store forgets what it held.
   */
  start(): () => void {
    this.started += 1;
    void this.refresh();
    return () => {
      this.started -= 1;
      if (this.started > 0) return;
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      this.droppedNames.clear();
      this.announced.clear();
      this.taken = ++this.asked; // answers still on their way belong to the user who left
      this.state = INITIAL;
      for (const l of this.listeners) l();
    };
  }

  setPanelOpen(open: boolean): void {
    if (this.state.panelOpen === open) return;
    this.set({ panelOpen: open });
    void this.refresh();
  }

  async refresh(): Promise<void> {
    const mine = ++this.asked;
    let files: DroppedFile[];
    try {
      files = await this.list();
    } catch {
      if (mine > this.taken) {
        this.taken = mine;
        this.set({ refreshFailed: true });
      }
      return;
    }
    if (mine <= this.taken) return;
    this.taken = mine;
    const names = new Set(files.map((f) => f.filename));
    const fresh = files.filter(
      (f) => f.indexed && this.droppedNames.has(f.filename) && !this.announced.has(f.filename),
    );
    for (const f of fresh) this.announced.add(f.filename);
    this.set({
      dropped: files,
      uploading: this.state.uploading.filter((u) => !names.has(u.name)),
      listed: true,
      refreshFailed: false,
    });
    if (fresh.length > 0) {
      const text =
        fresh.length === 1
          ? t("toast.indexed.oneSearchable", { name: fresh[0].filename })
          : t("toast.indexed.manySearchable", { count: fresh.length });
      showToast({ kind: "success", text, body: t("toast.indexed.done") }, 3000);
    }
  }

  private removeUploading(id: string): void {
    this.set({ uploading: this.state.uploading.filter((u) => u.id !== id) });
  }

  /** Indexes a dropped batch with up to five uploads at once, then says how it went. */
  indexDroppedFiles = async (input: File[] | FileList | null | undefined): Promise<void> => {
    const files = Array.from(input ?? []);
    if (files.length === 0) return;
    for (const f of files) this.droppedNames.add(f.name);
    const now = Date.now();
    const entries = files.map((f, i) => ({ id: `${f.name}-${now}-${i}`, name: f.name }));
    this.set({ uploading: [...entries.slice().reverse(), ...this.state.uploading] });
    showToast(
      {
        kind: "loading",
        text:
          files.length === 1
            ? t("toast.upload.droppingOne", { name: files[0].name })
            : t("toast.upload.droppingMany", { count: files.length }),
      },
      60_000,
    );
    let ok = 0;
    let deduped = 0;
    let failed = 0;
    let next = 0;
    const worker = async () => {
      while (next < files.length) {
        const i = next++;
        try {
          const r = await this.index(files[i]);
          if (r.ok && r.deduped) {
            ok += 1;
            deduped += 1;
            this.removeUploading(entries[i].id);
          } else if (r.ok) {
            ok += 1;
          } else {
            failed += 1;
            this.removeUploading(entries[i].id);
          }
        } catch {
          failed += 1;
          this.removeUploading(entries[i].id);
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(INDEX_WORKERS, files.length) }, worker));
    showToast(summaryToast(files, ok, deduped, failed));
    await this.refresh();
  };
}

/** The one toast after a dropped batch. */
export function summaryToast(files: File[] | { name: string }[], ok: number, deduped: number, failed: number) {
  const n = files.length;
  const name = files[0]?.name ?? "";
  if (deduped === n) {
    return n === 1
      ? { kind: "success" as const, text: t("toast.upload.dedupOne"), body: t("toast.upload.dedupBodyOne", { name }) }
      : {
          kind: "success" as const,
          text: t("toast.upload.dedupMany", { count: n }),
          body: t("toast.upload.dedupBodyMany"),
        };
  }
  if (ok === n) {
    return n === 1
      ? { kind: "success" as const, text: t("toast.upload.okOne"), body: t("toast.upload.okBodyOne", { name }) }
      : { kind: "success" as const, text: t("toast.upload.okMany", { count: n }), body: t("toast.upload.okBodyMany") };
  }
  if (ok === 0) {
    return {
      kind: "info" as const,
      text: t("toast.upload.failTitle"),
      body: n === 1 ? t("toast.upload.failBodyOne", { name }) : t("toast.upload.failBodyMany", { count: failed }),
    };
  }
  const text =
    t("toast.upload.partial", { ok, total: n }) +
    (failed > 0 ? " · " + t("toast.upload.partialFailed", { failed }) : "");
  return { kind: "info" as const, text };
}

/** The page's file store. */
export const fileStore = new FileStore();

/** Indexes files dropped on the widget column or the files panel. */
export const indexDroppedFiles = fileStore.indexDroppedFiles;

/** The path line of a listed file. */
export function filePathLine(path: string): string {
  const marker = "indexed/Connect/";
  const at = (path ?? "").indexOf(marker);
  if (at >= 0) return ".marlix/" + path.slice(at + marker.length);
  return (path ?? "").split("/").filter(Boolean).slice(-2).join("/");
}

export type ListedBadge = "searchable" | "unsupported" | "failed" | "ocr" | "indexing";

export function listedBadge(f: DroppedFile, unsupported: readonly string[]): ListedBadge {
  if (f.indexed) return "searchable";
  if (f.status === "failed") {
    const lower = f.filename.toLowerCase();
    return unsupported.some((ext) => lower.endsWith(ext)) ? "unsupported" : "failed";
  }
  return f.status === "extracting_heavy" ? "ocr" : "indexing";
}
