// Hashes files for the page, away from its main thread.
import { sha256HexHere, type HashAnswer, type HashRequest } from "./sha256";

self.addEventListener("message", (e: MessageEvent<HashRequest>) => {
  const { id, blob, chunkSize } = e.data;
  sha256HexHere(blob, chunkSize).then(
    (hex) => self.postMessage({ id, hex } satisfies HashAnswer),
    (err: unknown) =>
      self.postMessage({ id, error: err instanceof Error ? err.message : String(err) } satisfies HashAnswer),
  );
});
