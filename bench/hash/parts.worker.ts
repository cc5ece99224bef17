// Where the page's hashing time goes: the file's delivery alone (read piece by piece, nothing
// done with the bytes) and the hashing alone (the same number of bytes from memory).
import { createSHA256 } from "../../web/node_modules/hash-wasm";
import { readInPieces } from "../../web/src/files/sha256";

self.addEventListener("message", async (e: MessageEvent<{ blob: Blob }>) => {
  const { blob } = e.data;
  let t = performance.now();
  await readInPieces(blob, () => {});
  const readMs = performance.now() - t;
  const block = new Uint8Array(4 * 1024 * 1024).map((_, i) => i & 255);
  const hash = await createSHA256();
  hash.init();
  t = performance.now();
  for (let left = blob.size; left > 0; left -= block.length) hash.update(left >= block.length ? block : block.subarray(0, left));
  hash.digest("hex");
  self.postMessage({ readMs, hashMs: performance.now() - t });
});
