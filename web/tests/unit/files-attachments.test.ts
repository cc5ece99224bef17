import { createHash } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  fileBadge,
  MAX_ATTACH_BYTES,
  newAttachments,
  sendableAttachments,
  statusAfterUpload,
  statusFromStream,
  type AttachedFile,
} from "../../src/files/attachments";
import { sha256Hex } from "../../src/files/sha256";
import { patchFromUploadAnswer } from "../../src/files/upload";
import { fakeFetch, jsonRes, signIn } from "./helpers";

/** A file whose size is reported without holding that many bytes. */
function sized(name: string, size: number, type = ""): File {
  const f = new File(["x"], name, { type });
  Object.defineProperty(f, "size", { value: size });
  return f;
}

let n = 0;
const ids = () => `id-${++n}`;

describe("adding composer attachments", () => {
  it("takes at most the free places of five, in order", () => {
    const seven = Array.from({ length: 7 }, (_, i) => sized(`f${i}.pdf`, 10));
    expect(newAttachments(0, seven, ids).map((a) => a.filename)).toEqual([
      "f0.pdf",
      "f1.pdf",
      "f2.pdf",
      "f3.pdf",
      "f4.pdf",
    ]);
    expect(newAttachments(3, seven, ids).map((a) => a.filename)).toEqual(["f0.pdf", "f1.pdf"]);
    expect(newAttachments(5, seven, ids)).toEqual([]);
  });

  it.each([
    ["Bericht.PDF", 100, "uploading", undefined],
    ["archiv.zip", 100, "error", "Format .zip nicht unterstützt"],
    ["README", 100, "error", "Format ? nicht unterstützt"],
    ["scan.tif", MAX_ATTACH_BYTES, "uploading", undefined],
    ["scan.tif", MAX_ATTACH_BYTES + 1, "error", "Datei zu groß (max 25 MB)"],
  ])("%s of %i bytes → %s", (name, size, status, message) => {
    const [a] = newAttachments(0, [sized(name, size)], ids);
    expect(a.status).toBe(status);
    expect(a.errorMessage).toBe(message);
    expect(a.size).toBe(size);
  });

  it("maps the server's words after the upload and on the stream", () => {
    const table: [unknown, string, string][] = [
      ["ready", "ready", "ready"],
      ["truncated", "ready", "ready"],
      ["extracting_heavy", "extracting_heavy", "extracting_heavy"],
      ["failed", "error", "error"],
      ["heavy_pending", "error", "error"],
      ["not_found", "extracting", "error"],
      [undefined, "extracting", "extracting"],
      ["queued", "extracting", "extracting"],
    ];
    for (const [server, upload, stream] of table) {
      expect([statusAfterUpload(server), statusFromStream(server)]).toEqual([upload, stream]);
    }
  });

  it("reads the upload's answer", () => {
    expect(patchFromUploadAnswer('{"status":"truncated","doc_id":7,"tokens":90}')).toEqual({
      status: "ready",
      uploadProgress: 1,
      tokens_est: 90,
      doc_id: 7,
    });
    expect(patchFromUploadAnswer('{"doc_id":8}')).toEqual({
      status: "extracting",
      uploadProgress: 1,
      tokens_est: 0,
      doc_id: 8,
    });
    expect(patchFromUploadAnswer('{"status":"failed","doc_id":9,"error":"Kein Text"}').errorMessage).toBe("Kein Text");
    expect(patchFromUploadAnswer('{"status":"heavy_pending","doc_id":9}').errorMessage).toBe("heavy_pending");
    expect(patchFromUploadAnswer("<html>")).toEqual({ status: "error", errorMessage: "Invalid response" });
  });

  it("sends only attachments with a document that are ready or still extracting", () => {
    const base = { file: sized("a.pdf", 1), filename: "a.pdf", size: 1, mime: "" };
    const list: AttachedFile[] = [
      { ...base, id: "1", status: "ready", doc_id: 1 },
      { ...base, id: "2", status: "extracting_heavy", doc_id: 2 },
      { ...base, id: "3", status: "uploading" },
      { ...base, id: "4", status: "error", doc_id: 4 },
      { ...base, id: "5", status: "extracting", doc_id: 5 },
    ];
    expect(sendableAttachments(list).map((a) => a.doc_id)).toEqual([1, 2, 5]);
  });

  it("labels and colours the type badge", () => {
    expect(fileBadge("foto.heic", "image/heic")).toEqual({ label: "HEIC", tone: "violet" });
    expect(fileBadge("a.pdf", "")).toEqual({ label: "PDF", tone: "rose" });
    expect(fileBadge("a.rtf", "")).toEqual({ label: "RTF", tone: "blue" });
    expect(fileBadge("a.csv", "")).toEqual({ label: "CSV", tone: "green" });
    expect(fileBadge("a.msg", "")).toEqual({ label: "MSG", tone: "sky" });
    expect(fileBadge("archive.tar.gzip", "")).toEqual({ label: "GZIP", tone: "grey" });
    expect(fileBadge("Makefile", "")).toEqual({ label: "MAKE", tone: "grey" });
    expect(fileBadge("dot.", "")).toEqual({ label: "FILE", tone: "grey" });
  });
});

describe("hashing a file in slices", () => {
  it("matches SHA-256 across slice and block boundaries", async () => {
    const bytes = new Uint8Array(200_003).map((_, i) => (i * 31 + 7) & 255);
    const expected = createHash("sha256").update(bytes).digest("hex");
    expect(await sha256Hex(new Blob([bytes]))).toBe(expected);
    for (const chunk of [1000, 64, 63, 65, 1 << 20]) {
      const sliced = new Blob([bytes]);
      Object.defineProperty(sliced, "stream", { value: undefined });
      expect(await sha256Hex(sliced, chunk)).toBe(expected);
    }
    for (const size of [0, 55, 56, 64]) {
      expect(await sha256Hex(new Blob([new Uint8Array(size)]))).toBe(
        createHash("sha256").update(new Uint8Array(size)).digest("hex"),
      );
    }
  });

  it("without a stream never reads more than one slice at a time", async () => {
    const blob = new Blob([new Uint8Array(10_000)]);
    Object.defineProperty(blob, "stream", { value: undefined });
    const sizes: number[] = [];
    const slice = blob.slice.bind(blob);
    blob.slice = (a?: number, b?: number) => {
      const part = slice(a, b);
      sizes.push(part.size);
      return part;
    };
    await sha256Hex(blob, 4096);
    expect(sizes).toEqual([4096, 4096, 1808]);
  });
});

describe("indexFile", () => {
  afterEach(() => vi.restoreAllMocks());

  it("skips the upload when the server knows the content", async () => {
    signIn();
    const { requests } = fakeFetch(() => jsonRes(200, { exists: true }));
    const { indexFile } = await import("../../src/files/upload");
    const file = new File(["hallo"], "a.txt");
    expect(await indexFile(file)).toEqual({ ok: true, deduped: true });
    const hash = createHash("sha256").update("hallo").digest("hex");
    expect(requests.map((r) => r.url)).toEqual([`https://kb.test/files/exists?hash=${hash}`]);
    expect(requests[0].headers).toMatchObject({ Authorization: "Bearer tok-1", "X-User-Id": "anna@example.com" });
  });

  it('uploads with the service key and kind "ablage" when the lookup fails or says no', async () => {
    signIn();
    for (const lookup of [() => jsonRes(404, {}), () => jsonRes(200, { exists: false })]) {
      const { requests } = fakeFetch((url) => (url.includes("/files/exists") ? lookup() : jsonRes(200, { ok: true })));
      const { indexFile } = await import("../../src/files/upload");
      expect(await indexFile(new File(["x"], "b.pdf"))).toEqual({ ok: true, deduped: false });
      const post = requests.find((r) => r.method === "POST")!;
      expect(post.url).toBe("https://kb.test/chat/attach");
      expect(post.headers).toEqual({ Authorization: "Bearer svc-key-for-tests", "X-User-Id": "anna@example.com" });
      const form = post.body as FormData;
      expect(form.get("kind")).toBe("ablage");
      expect((form.get("file") as File).name).toBe("b.pdf");
    }
  });

  it("uploads without a lookup when the file cannot be read for its hash", async () => {
    signIn();
    const { requests } = fakeFetch(() => jsonRes(200, { ok: true }));
    const { indexFile } = await import("../../src/files/upload");
    const file = new File(["x"], "weg.pdf");
    file.slice = () => ({ arrayBuffer: () => Promise.reject(new Error("NotReadableError")) }) as unknown as Blob;
    expect(await indexFile(file)).toEqual({ ok: true, deduped: false });
    expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual(["POST https://kb.test/chat/attach"]);
  });

  it("counts a refused upload and a network failure as not ok", async () => {
    signIn();
    fakeFetch((url) => (url.includes("/files/exists") ? jsonRes(200, { exists: false }) : jsonRes(413, {})));
    const { indexFile } = await import("../../src/files/upload");
    expect(await indexFile(new File(["x"], "c.pdf"))).toEqual({ ok: false, deduped: false });
    fakeFetch((url) =>
      url.includes("/files/exists") ? jsonRes(200, { exists: false }) : Promise.reject(new TypeError("offline")),
    );
    expect(await indexFile(new File(["x"], "c.pdf"))).toEqual({ ok: false, deduped: false });
  });
});
