// The knowledge server's side of files: the composer upload with progress, its status
// stream, and the permanent indexing of a dropped file with its duplicate check.
import {
  fetchWithRetry,
  getServerUrl,
  getUserId,
  serviceKey,
  serviceKeyHeaders,
  sessionHeaders,
} from "../lib/api/core";
import { queryString } from "../lib/api/knowledgeRequest";
import { statusAfterUpload, statusFromStream, type AttachStatus } from "./attachments";
import { sha256Hex } from "./sha256";

/** What an upload or a status event changes on an attachment. */
export interface AttachPatch {
  status: AttachStatus;
  uploadProgress?: number;
  doc_id?: number;
  tokens_est?: number;
  errorMessage?: string;
}

export interface UploadHandle {
  done: Promise<AttachPatch | null>;
  abort(): void;
}

function errorText(status: AttachStatus, error: unknown, server: unknown): string | undefined {
  if (status !== "error") return undefined;
  if (typeof error === "string" && error !== "") return error;
  return typeof server === "string" && server !== "" ? server : "failed";
}

/** The attachment's state from the upload's JSON answer. */
export function patchFromUploadAnswer(text: string): AttachPatch {
  let j: { status?: unknown; doc_id?: unknown; tokens?: unknown; error?: unknown };
  try {
    j = JSON.parse(text);
    if (!j || typeof j !== "object") throw new Error("not an object");
  } catch {
    return { status: "error", errorMessage: "Invalid response" };
  }
  const status = statusAfterUpload(j.status);
  const patch: AttachPatch = {
    status,
    uploadProgress: 1,
    tokens_est: typeof j.tokens === "number" ? j.tokens : 0,
  };
  if (typeof j.doc_id === "number") patch.doc_id = j.doc_id;
  const err = errorText(status, j.error, j.status ?? "extracting");
  if (err !== undefined) patch.errorMessage = err;
  return patch;
}

/**
 * Uploads one composer attachment; progress reports arrive as they come. The answer is null
 * when the upload was aborted.
 */
export function uploadAttachment(file: File, onProgress: (share: number) => void): UploadHandle {
  const xhr = new XMLHttpRequest();
  const url = getServerUrl() + "/chat/attach";
  const done = new Promise<AttachPatch | null>((resolve) => {
    xhr.open("POST", url);
    xhr.setRequestHeader("Authorization", `Bearer ${serviceKey()}`);
    const user = getUserId();
    if (user) xhr.setRequestHeader("X-User-Id", user);
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress(e.loaded / e.total);
    };
    xhr.onload = () => {
      if (xhr.status >= 200 && xhr.status < 300) resolve(patchFromUploadAnswer(xhr.responseText));
      else resolve({ status: "error", errorMessage: `HTTP ${xhr.status}` });
    };
    xhr.onerror = () => {
      console.warn("[attach] xhr.onerror", file.name);
      resolve({ status: "error", errorMessage: "Network error" });
    };
    xhr.onabort = () => {
      console.info("[attach] xhr.onabort", file.name);
      resolve(null);
    };
    const form = new FormData();
    form.append("file", file, file.name);
    console.info("[attach] POST", url, file.name, file.size, file.type);
    xhr.send(form);
  });
  return { done, abort: () => xhr.abort() };
}

export interface StatusUpdate {
  status: AttachStatus;
  tokens?: number;
  errorMessage?: string;
}

/**
 * Follows the server's extraction of one uploaded attachment until "done" or a stream error;
 * the stream is never reopened. Returns the function that closes it.
 */
export function watchAttachStatus(docId: number, onUpdate: (u: StatusUpdate) => void): () => void {
  const query: Record<string, string> = { doc_ids: String(docId), token: serviceKey() };
  const user = getUserId();
  if (user) query.user_id = user;
  let source: EventSource;
  try {
    source = new EventSource(getServerUrl() + "/chat/attach/stream" + queryString(query));
  } catch {
    return () => {};
  }
  const close = () => source.close();
  source.addEventListener("attach_status", (e) => {
    let j: { status?: unknown; tokens?: unknown; error?: unknown };
    try {
      j = JSON.parse((e as MessageEvent).data);
      if (!j || typeof j !== "object") return;
    } catch {
      return;
    }
    const status = statusFromStream(j.status);
    const u: StatusUpdate = { status };
    if (typeof j.tokens === "number") u.tokens = j.tokens;
    const err = errorText(status, j.error, j.status ?? "extracting");
    if (err !== undefined) u.errorMessage = err;
    onUpdate(u);
  });
  source.addEventListener("done", close);
  source.onerror = close;
  return close;
}

/** True when the server already holds a file with this content; any failure counts as no. */
async function knownByHash(file: File): Promise<boolean> {
  try {
    const hash = await sha256Hex(file);
    const res = await fetchWithRetry(getServerUrl() + "/files/exists" + queryString({ hash }), {
      headers: sessionHeaders(),
    });
    if (!res.ok) return false;
    const j = await res.json();
    return j?.exists === true;
  } catch {
    return false;
  }
}

/** Indexes a file into the workspace's searchable files unless its content is already there. */
export async function indexFile(file: File): Promise<{ ok: boolean; deduped: boolean }> {
  if (await knownByHash(file)) return { ok: true, deduped: true };
  try {
    const form = new FormData();
    form.append("file", file, file.name);
    form.append("kind", "ablage");
    const res = await fetch(getServerUrl() + "/chat/attach", {
      method: "POST",
      headers: serviceKeyHeaders(),
      body: form,
    });
    return { ok: res.ok, deduped: false };
  } catch {
    return { ok: false, deduped: false };
  }
}
