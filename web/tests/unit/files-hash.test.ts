import { createHash } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { readInPieces, sha256HexHere, type HashAnswer, type HashRequest } from "../../src/files/sha256";

const pattern = (size: number): Uint8Array<ArrayBuffer> => new Uint8Array(size).map((_, i) => (i * 31 + 7) & 255);
const reference = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

interface Delivery {
  /** The largest buffer the stream ever offered or was handed. */
  largestRead: number;
  /** The largest slice of the blob that was read. */
  largestSlice: number;
  /** The bytes the blob's streams hold or have handed out, less those of a stream let go unread. */
  given: number;
  /** The whole blob's stream was cancelled. */
  cancelled: boolean;
}

/** A blob whose stream hands out `bytes` in pieces of at most `piece` bytes, as a byte stream
 *  (read into the reader's own buffers) or as a plain stream of fresh chunks that fills itself ahead
 *  of its reader without bound, as WebKit's does; its slices are such blobs too. `failAt` makes a
 *  read past that offset fail. */
function streamed(
  bytes: Uint8Array<ArrayBuffer>,
  kind: "bytes" | "plain",
  piece: number,
  failAt = Infinity,
): [Blob, Delivery] {
  const delivery: Delivery = { largestRead: 0, largestSlice: 0, given: 0, cancelled: false };
  const stream = (from: number, to: number, whole: boolean) => {
    let at = from;
    let own = 0;
    const next = (room: number) => {
      if (at >= failAt) throw new Error("disk gone");
      const n = Math.min(piece, room, to - at);
      const part = bytes.subarray(at, at + n);
      at += n;
      delivery.given += n;
      own += n;
      return part;
    };
    if (kind === "plain") {
      return new ReadableStream<Uint8Array>({
        start(c) {
          try {
            while (at < to) {
              const part = next(piece).slice();
              delivery.largestRead = Math.max(delivery.largestRead, part.length);
              c.enqueue(part);
            }
            c.close();
          } catch (e) {
            c.error(e);
          }
        },
        cancel() {
          if (whole) delivery.cancelled = true;
          delivery.given -= own;
        },
      });
    }
    return new ReadableStream({
      type: "bytes",
      pull(c) {
        const req = c.byobRequest!;
        const view = req.view as Uint8Array;
        delivery.largestRead = Math.max(delivery.largestRead, view.buffer.byteLength);
        if (at >= to) {
          c.close();
          req.respond(0);
          return;
        }
        const part = next(view.byteLength);
        view.set(part);
        req.respond(part.length);
      },
    });
  };
  const blob = new Blob([bytes]);
  Object.defineProperty(blob, "stream", { value: () => stream(0, bytes.length, true) });
  blob.slice = (start = 0, end = bytes.length) => {
    delivery.largestSlice = Math.max(delivery.largestSlice, end - start);
    return { size: end - start, stream: () => stream(start, end, false) } as unknown as Blob;
  };
  return [blob, delivery];
}

describe("hashing a file from its stream", () => {
  it.each([
    ["byte stream, pieces smaller than the buffer", "bytes", 200_003, 1000, 4096],
    ["byte stream, pieces larger than the buffer", "bytes", 200_003, 1 << 20, 4096],
    ["byte stream, odd sizes across 64-byte blocks", "bytes", 1000, 63, 65],
    ["byte stream, empty file", "bytes", 0, 4096, 4096],
    ["plain stream", "plain", 200_003, 1000, 4096],
    ["plain stream, odd sizes across 64-byte blocks", "plain", 1000, 63, 65],
    ["plain stream, empty file", "plain", 0, 4096, 4096],
  ] as const)("%s", async (_, kind, size, piece, chunkSize) => {
    const bytes = pattern(size);
    const [blob, delivery] = streamed(bytes, kind, piece);
    expect(await sha256HexHere(blob, chunkSize)).toBe(reference(bytes));
    if (kind === "bytes") {
      // A byte stream is read into buffers of the chosen size, never into one of the file's size.
      expect(delivery.largestRead).toBe(chunkSize);
      expect(delivery.largestSlice).toBe(0);
    } else {
      // A stream that would take in the file as fast as the disk gives it is let go; the file is
      // read in slices of the chosen size instead.
      expect(delivery.cancelled).toBe(size > 0);
      expect(delivery.largestSlice).toBe(Math.min(chunkSize, size));
    }
  });

  it("holds no more than two slices of a file whose stream fills itself ahead", async () => {
    const bytes = pattern(200_003);
    const [blob, delivery] = streamed(bytes, "plain", 1000);
    let taken = 0;
    let mostAhead = 0;
    await readInPieces(
      blob,
      (piece) => {
        taken += piece.length;
        mostAhead = Math.max(mostAhead, delivery.given - taken);
      },
      4096,
    );
    expect(taken).toBe(bytes.length);
    expect(mostAhead).toBeLessThanOrEqual(2 * 4096);
  });

  it("a file without streams is read in slices of the chosen size", async () => {
    const bytes = pattern(10_001);
    const blob = new Blob([bytes]);
    const sizes: number[] = [];
    blob.slice = (start = 0, end = bytes.length) => {
      sizes.push(end - start);
      return { arrayBuffer: async () => bytes.slice(start, end).buffer } as unknown as Blob;
    };
    expect(await sha256HexHere(blob, 4096)).toBe(reference(bytes));
    expect(sizes).toEqual([4096, 4096, 1809]);
  });

  it.each(["bytes", "plain"] as const)("a %s stream that fails mid-file answers the read error", async (kind) => {
    const [blob] = streamed(pattern(50_000), kind, 4096, 20_000);
    await expect(sha256HexHere(blob, 4096)).rejects.toThrow("disk gone");
  });

  it("a file whose slices cannot be read answers the read error", async () => {
    const blob = new Blob([pattern(10_000)]);
    blob.slice = () => ({ arrayBuffer: () => Promise.reject(new Error("NotReadableError")) }) as unknown as Blob;
    await expect(sha256HexHere(blob, 4096)).rejects.toThrow("NotReadableError");
  });
});

/** A stand-in for the page's hashing worker: answers from `sha256HexHere` unless told to fail. */
function fakeWorker(behaviour: "answers" | "fails to load" | "answers an error") {
  const posted: HashRequest[] = [];
  class FakeWorker extends EventTarget {
    postMessage(req: HashRequest) {
      posted.push(req);
      setTimeout(async () => {
        if (behaviour === "fails to load") return this.dispatchEvent(new Event("error"));
        const data: HashAnswer =
          behaviour === "answers"
            ? { id: req.id, hex: await sha256HexHere(req.blob, req.chunkSize) }
            : { id: req.id, error: "NotReadableError" };
        this.dispatchEvent(new MessageEvent("message", { data }));
      }, 0);
    }
  }
  vi.stubGlobal("Worker", FakeWorker);
  return posted;
}

describe("hashing in the worker", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it("gives each of several requests at once its own answer", async () => {
    const posted = fakeWorker("answers");
    const { sha256Hex } = await import("../../src/files/sha256");
    const files = [pattern(10), pattern(70_000), pattern(0)];
    expect(await Promise.all(files.map((b) => sha256Hex(new Blob([b]))))).toEqual(files.map(reference));
    expect(new Set(posted.map((r) => r.id)).size).toBe(3);
  });

  it("hashes here when the worker cannot load, the open request and every later one", async () => {
    const posted = fakeWorker("fails to load");
    const { sha256Hex } = await import("../../src/files/sha256");
    const [a, b] = [pattern(5000), pattern(123)];
    expect(await sha256Hex(new Blob([a]))).toBe(reference(a));
    expect(await sha256Hex(new Blob([b]))).toBe(reference(b));
    expect(posted).toHaveLength(1);
  });

  it("passes on the worker's read error without hashing again", async () => {
    const posted = fakeWorker("answers an error");
    const { sha256Hex } = await import("../../src/files/sha256");
    await expect(sha256Hex(new Blob([pattern(10)]))).rejects.toThrow("NotReadableError");
    expect(posted).toHaveLength(1);
  });
});
