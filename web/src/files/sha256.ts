// The SHA-256 of a file, read piece by piece so a large file is never held whole. The work runs
// in a worker, so the window keeps answering input; where no worker can be started (the tests'
// DOM, a page without worker support) or the worker is lost, it runs here, still piece by piece.
import { createSHA256 } from "hash-wasm";

/** The largest piece read at once, or the size of a slice where the file's stream is no byte
 *  stream: with the browser's own buffer, one piece or two slices are all the memory a hash holds. */
export const HASH_CHUNK_BYTES = 4 * 1024 * 1024;

/** The hashing worker could not start or went away; the caller hashes in its own thread. */
export class HashWorkerLost extends Error {
  constructor() {
    super("the hashing worker is not available");
  }
}

async function sliceBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return new Uint8Array(await blob.arrayBuffer());
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(new Uint8Array(r.result as ArrayBuffer));
    r.onerror = () => reject(r.error ?? new Error("read failed"));
    r.readAsArrayBuffer(blob);
  });
}

/** A byte stream is read into one buffer, used again for every piece: a fresh buffer per piece
 *  costs the reading thread more than the hashing does. Each piece is taken as soon as it
 *  arrives, and meanwhile the browser fills its pipe with the next one. Answers false, the stream
 *  cancelled, when it is not a byte stream. */
async function readByteStream(
  stream: ReadableStream<Uint8Array>,
  take: (piece: Uint8Array) => void,
  chunkSize: number,
): Promise<boolean> {
  let reader: ReadableStreamBYOBReader;
  try {
    reader = stream.getReader({ mode: "byob" });
  } catch {
    // Left unread, a stream the browser fills by itself would still take the file in.
    stream.cancel().catch(() => {});
    return false;
  }
  let buffer = new ArrayBuffer(chunkSize);
  try {
    for (;;) {
      const { done, value } = await reader.read(new Uint8Array(buffer));
      if (done) return true;
      take(value);
      buffer = value.buffer as ArrayBuffer;
    }
  } catch (e) {
    reader.cancel().catch(() => {});
    throw e;
  }
}

/** A plain stream's pieces, each a fresh buffer, handed to `take` as they come. */
async function readStream(stream: ReadableStream<Uint8Array>, take: (piece: Uint8Array) => void): Promise<void> {
  const reader = stream.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      take(value);
    }
  } catch (e) {
    reader.cancel().catch(() => {});
    throw e;
  }
}

/** One slice of the blob, its reading begun: `pass` hands its bytes to `take`, `drop` lets it go. */
interface SliceRead {
  pass(take: (piece: Uint8Array) => void): Promise<void>;
  drop(): void;
}

function startSlice(slice: Blob): SliceRead {
  if (typeof slice.stream === "function") {
    const stream = slice.stream();
    return { pass: (take) => readStream(stream, take), drop: () => void stream.cancel().catch(() => {}) };
  }
  const bytes = sliceBytes(slice);
  // Its failure is answered when it is passed on; a slice dropped before that fails unheard.
  bytes.catch(() => {});
  return { pass: async (take) => take(await bytes), drop: () => {} };
}

/** Reads the blob slice by slice, the next slice begun while the one before is taken. A blob
 *  stream that is no byte stream (WebKit's) is filled by the browser ahead of its reader without
 *  bound, up to the whole file held at once; a slice's stream holds one slice at the most, and its
 *  pieces come as the whole file's would. Two slices are all this holds. */
async function readSlices(blob: Blob, take: (piece: Uint8Array) => void, chunkSize: number): Promise<void> {
  const start = (at: number) =>
    at < blob.size ? startSlice(blob.slice(at, Math.min(at + chunkSize, blob.size))) : null;
  let next = start(0);
  for (let at = 0; next; at += chunkSize) {
    const current = next;
    next = start(at + chunkSize);
    try {
      await current.pass(take);
    } catch (e) {
      next?.drop();
      throw e;
    }
  }
}

/** Hands the blob's bytes to `take` in order, from its stream where that is a byte stream, else
 *  slice by slice; never more than `chunkSize` bytes are read at once. A piece is valid only
 *  during the call: its buffer may be used again for the next one. */
export async function readInPieces(
  blob: Blob,
  take: (piece: Uint8Array) => void,
  chunkSize = HASH_CHUNK_BYTES,
): Promise<void> {
  if (typeof blob.stream === "function" && (await readByteStream(blob.stream(), take, chunkSize))) return;
  await readSlices(blob, take, chunkSize);
}

/** Hashes the blob in the calling thread, piece by piece. */
export async function sha256HexHere(blob: Blob, chunkSize = HASH_CHUNK_BYTES): Promise<string> {
  const hash = await createSHA256();
  hash.init();
  await readInPieces(blob, (piece) => hash.update(piece), chunkSize);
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
    worker =
      typeof Worker === "function"
        ? new Worker(new URL("./sha256.worker.ts", import.meta.url), { type: "module" })
        : null;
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
  // A worker that cannot load or whose answer cannot be read: every open request and all later
  // ones are hashed here.
  const lost = () => {
    worker = null;
    for (const [, w] of waiting) w.reject(new HashWorkerLost());
    waiting.clear();
  };
  worker?.addEventListener("error", lost);
  worker?.addEventListener("messageerror", lost);
  return worker;
}

/** The SHA-256 of a file's bytes as lower-case hex, read piece by piece away from the window. */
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
    if (e instanceof HashWorkerLost) return sha256HexHere(blob, chunkSize);
    throw e;
  }
}
