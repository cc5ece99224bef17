// Hashes the chosen file with the page's own hasher and measures how the main thread answers
// meanwhile: a timer every 10 ms records the longest gap between its runs.
import { sha256Hex } from "../../web/src/files/sha256";

declare global {
  interface Window {
    hashChosen: () => Promise<{ hex: string; ms: number; longestGapMs: number; idleGapMs: number; worker: boolean }>;
    hashParts: () => Promise<{ readMs: number; hashMs: number }>;
  }
}

// Which workers have answered the page: the hasher's worker among them shows the hashing ran away
// from the main thread (the resource timings do not list every scheme's loads).
const answered = new Set<string>();
window.Worker = class extends Worker {
  constructor(url: string | URL, options?: WorkerOptions) {
    super(url, options);
    this.addEventListener("message", () => answered.add(String(url)));
  }
};

/** Runs `work` while a 10 ms timer measures the longest gap between its runs. */
async function longestGap<T>(work: () => Promise<T>): Promise<[T, number]> {
  let last = performance.now();
  let gap = 0;
  const tick = setInterval(() => {
    const now = performance.now();
    gap = Math.max(gap, now - last);
    last = now;
  }, 10);
  const result = await work();
  clearInterval(tick);
  return [result, gap];
}

window.hashChosen = async () => {
  const file = (document.getElementById("file") as HTMLInputElement).files![0];
  // The same timer on an idle page first: what the machine's own scheduling costs.
  const [, idleGapMs] = await longestGap(() => new Promise((r) => setTimeout(r, 2000)));
  const t0 = performance.now();
  const [hex, longestGapMs] = await longestGap(() => sha256Hex(file));
  const ms = performance.now() - t0;
  const worker = [...answered].some((url) => url.includes("sha256.worker"));
  return { hex, ms, longestGapMs, idleGapMs, worker };
};


const parts = new Worker(new URL("./parts.worker.ts", import.meta.url), { type: "module" });

/** The chosen file's delivery alone and the hashing alone, each timed in a worker of its own. */
window.hashParts = () => {
  const file = (document.getElementById("file") as HTMLInputElement).files![0];
  return new Promise((resolve) => {
    parts.addEventListener("message", (e) => resolve(e.data), { once: true });
    parts.postMessage({ blob: file });
  });
};
