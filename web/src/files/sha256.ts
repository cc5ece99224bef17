// The SHA-256 of a file, read one slice at a time so a large file is never held whole. The work
// runs in a worker, so the window keeps answering input; where no worker can be started (the
// tests' DOM, a page without worker support) it runs here, still slice by slice.
import { createSHA256 } from "hash-wasm";

export const HASH_CHUNK_BYTES = 4 * 1024 * 1024;

async function chunkBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return new Uint8Array(await blob.arrayBuffer());
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(new Uint8Array(r.result as ArrayBuffer));
    r.onerror = () => reject(r.error ?? new Error("read failed"));
    r.readAsArrayBuffer(blob);
  });
}

/** Hashes the blob in the calling thread: as a stream where the blob offers one (a file is
 *  delivered several times faster that way than in slices), else slice by slice. */
export async function sha256HexHere(blob: Blob, chunkSize = HASH_CHUNK_BYTES): Promise<string> {
  const hash = await createSHA256();
  hash.init();
  if (typeof blob.stream === "function") {
    const reader = blob.stream().getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      hash.update(value);
    }
  } else {
    for (let at = 0; at < blob.size; at += chunkSize) {
      hash.update(await chunkBytes(blob.slice(at, Math.min(at + chunkSize, blob.size))));
    }
  }
  return hash.digest("hex");
}

export interface HashRequest {
  id: number;
  blob: Blob;
  chunkSize: number;
}
export type HashAnswer = { id: number; hex: string } | { id: number; error: string };

let worker: Worker | null | undefined;
let nextId = 0;
const waiting = new Map<number, { resolve: (hex: string) => void; reject: (e: Error) => void }>();

function hashWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = typeof Worker === "function" ? new Worker(new URL("./sha256.worker.ts", import.meta.url), { type: "module" }) : null;
  } catch {
    worker = null;
  }
  worker?.addEventListener("message", (e: MessageEvent<HashAnswer>) => {
    const w = waiting.get(e.data.id);
    if (!w) return;
    waiting.delete(e.data.id);
    if ("hex" in e.data) w.resolve(e.data.hex);
    else w.reject(new Error(e.data.error));
  });
  // A worker that cannot load: every open request and all later ones are hashed here.
  worker?.addEventListener("error", () => {
    worker = null;
    for (const [, w] of waiting) w.reject(new Error("worker"));
    waiting.clear();
  });
  return worker;
}

/** The SHA-256 of a file's bytes as hex, read one slice at a time. */
export async function sha256Hex(blob: Blob, chunkSize = HASH_CHUNK_BYTES): Promise<string> {
  const w = hashWorker();
  if (!w) return sha256HexHere(blob, chunkSize);
  const id = ++nextId;
  try {
    return await new Promise<string>((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      w.postMessage({ id, blob, chunkSize } satisfies HashRequest);
    });
  } catch (e) {
    if (e instanceof Error && e.message === "worker") return sha256HexHere(blob, chunkSize);
    throw e;
  }
}
