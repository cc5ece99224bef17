// Composer attachments: the limits, the status words of the server, the type badge.

export type AttachStatus = "uploading" | "extracting" | "extracting_heavy" | "ready" | "error";

export interface AttachedFile {
  id: string;
  file: File;
  filename: string;
  size: number;
  mime: string;
  status: AttachStatus;
  uploadProgress?: number;
  doc_id?: number;
  tokens_est?: number;
  errorMessage?: string;
}

export const MAX_ATTACHMENTS = 5;
/** 25 MiB; a file of exactly this size is accepted. */
export const MAX_ATTACH_BYTES = 26_214_400;

export const ALLOWED_EXTENSIONS = [
  ".pdf",
  ".docx",
  ".doc",
  ".pptx",
  ".ppt",
  ".xlsx",
  ".xls",
  ".csv",
  ".txt",
  ".md",
  ".rtf",
  ".eml",
  ".msg",
  ".png",
  ".jpg",
  ".jpeg",
  ".gif",
  ".webp",
  ".bmp",
  ".tiff",
  ".tif",
] as const;

/** Names the files panel marks as not supported when indexing them failed. */
export const UNSUPPORTED_INDEX_EXTENSIONS = [
  ".mp4",
  ".mov",
  ".mp3",
  ".wav",
  ".avi",
  ".mkv",
  ".loop",
  ".one",
  ".onetoc2",
  ".dotx",
  ".dotm",
] as const;

/** The text from the last "." on, lower case; empty without a dot. */
export function dotExtension(name: string): string {
  const i = name.lastIndexOf(".");
  return i < 0 ? "" : name.slice(i).toLowerCase();
}

function newId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `att-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  }
}

/**
 * The attachments a batch adds to a list that already holds `listed`: at most the free places,
 * in order; rejected files become error entries that stay until removed.
 */
export function newAttachments(listed: number, files: File[], makeId: () => string = newId): AttachedFile[] {
  const free = MAX_ATTACHMENTS - listed;
  if (free <= 0) return [];
  const taken = files.slice(0, free);
  console.info(
    "[attach] addFiles",
    taken.map((f) => ({ name: f.name, size: f.size, type: f.type })),
  );
  return taken.map((file) => {
    const base = { id: makeId(), file, filename: file.name, size: file.size, mime: file.type ?? "" };
    const ext = dotExtension(file.name);
    if (!(ALLOWED_EXTENSIONS as readonly string[]).includes(ext)) {
      console.info("[attach] rejected by extension", file.name, ext);
      return { ...base, status: "error", errorMessage: `Format ${ext || "?"} nicht unterstützt` };
    }
    if (file.size > MAX_ATTACH_BYTES) {
      console.info("[attach] rejected by size", file.name, file.size);
      return { ...base, status: "error", errorMessage: "Datei zu groß (max 25 MB)" };
    }
    return { ...base, status: "uploading" };
  });
}

/** The server's status after the upload (missing means still extracting). */
export function statusAfterUpload(server: unknown): AttachStatus {
  const s = typeof server === "string" && server !== "" ? server : "extracting";
  if (s === "ready" || s === "truncated") return "ready";
  if (s === "extracting_heavy") return "extracting_heavy";
  if (s === "failed" || s === "heavy_pending") return "error";
  return "extracting";
}

/** The server's status on the status stream; "not_found" is a failure there too. */
export function statusFromStream(server: unknown): AttachStatus {
  if (server === "not_found") return "error";
  return statusAfterUpload(server);
}

/** Attachments that travel with the next message. */
export function sendableAttachments(list: AttachedFile[]): AttachedFile[] {
  return list.filter(
    (a) =>
      typeof a.doc_id === "number" &&
      (a.status === "ready" || a.status === "extracting" || a.status === "extracting_heavy"),
  );
}

export type BadgeTone = "violet" | "rose" | "blue" | "green" | "orange" | "sky" | "grey";

export interface FileBadge {
  label: string;
  tone: BadgeTone;
}

/** The coloured type badge of a chip. */
export function fileBadge(name: string, mime: string): FileBadge {
  const i = name.lastIndexOf(".");
  const ext = (i < 0 ? name : name.slice(i + 1)).toLowerCase();
  const upper = ext.toUpperCase();
  if ((mime ?? "").startsWith("image/")) return { label: upper, tone: "violet" };
  if (ext === "pdf") return { label: "PDF", tone: "rose" };
  if (["docx", "doc", "rtf"].includes(ext)) return { label: upper, tone: "blue" };
  if (["xlsx", "xls", "csv"].includes(ext)) return { label: upper, tone: "green" };
  if (["pptx", "ppt"].includes(ext)) return { label: upper, tone: "orange" };
  if (["eml", "msg"].includes(ext)) return { label: upper, tone: "sky" };
  if (["txt", "md"].includes(ext)) return { label: upper, tone: "grey" };
  return { label: upper.slice(0, 4) || "FILE", tone: "grey" };
}

export const BADGE_CLASSES: Record<BadgeTone, string> = {
  violet: "bg-violet-500 text-white",
  rose: "bg-rose-500 text-white",
  blue: "bg-blue-600 text-white",
  green: "bg-emerald-600 text-white",
  orange: "bg-orange-500 text-white",
  sky: "bg-sky-500 text-white",
  grey: "bg-zinc-500 text-white",
};
