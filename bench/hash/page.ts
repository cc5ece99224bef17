// Hashes the chosen file with the page's own hasher and measures how the main thread answers
// meanwhile: a timer every 10 ms records the longest gap between its runs, and the keys the
// driver presses all along, the longest gap between two that reached the page.
import { sha256Hex } from "../../web/src/files/sha256";

declare global {
  interface Window {
    hashChosen: () => Promise<{ hex: string; ms: number; busy: Answering; idle: Answering; worker: boolean }>;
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

interface Answering {
  /** The longest gap between the runs of a 10 ms timer. */
  timerGapMs: number;
  /** The keys pressed meanwhile that reached the page, and the longest gap between two. */
  keys: number;
  keyGapMs: number;
}

/** Runs `work` while a 10 ms timer and the keys the driver presses measure how the page answers. */
async function answering<T>(work: () => Promise<T>): Promise<[T, Answering]> {
  let last = performance.now();
  let timerGapMs = 0;
  const tick = setInterval(() => {
    const now = performance.now();
    timerGapMs = Math.max(timerGapMs, now - last);
    last = now;
  }, 10);
  let keys = 0;
  let lastKey = 0;
  let keyGapMs = 0;
  const key = () => {
    const now = performance.now();
    if (keys++ > 0) keyGapMs = Math.max(keyGapMs, now - lastKey);
    lastKey = now;
  };
  addEventListener("keydown", key);
  const result = await work();
  clearInterval(tick);
  removeEventListener("keydown", key);
  return [result, { timerGapMs, keys, keyGapMs }];
}

window.hashChosen = async () => {
  const file = (document.getElementById("file") as HTMLInputElement).files![0];
  // The same on an idle page first: what the machine's own scheduling costs.
  const [, idle] = await answering(() => new Promise((r) => setTimeout(r, 2000)));
  const t0 = performance.now();
  const [hex, busy] = await answering(() => sha256Hex(file));
  const ms = performance.now() - t0;
  const worker = [...answered].some((url) => url.includes("sha256.worker"));
  return { hex, ms, busy, idle, worker };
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
