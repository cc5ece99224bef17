// Polling that never overlaps itself: the next run is planned when the last one has finished,
// and a run asked for while one is under way is not started a second time.
import { useEffect, useRef, useState } from "react";

export interface Poller {
  /** Runs now unless a run is under way; the regular runs keep their rhythm. */
  now: () => void;
}

/** Runs `poll` at once and then `intervalMs` after each run ends, while the component lives and
 *  `key` stays the same (a new key starts again). At most one run is in flight, however slow the
 *  server answers. `alive()` tells a run whether its answer is still wanted. */
export function usePoll(
  poll: (alive: () => boolean) => Promise<void>,
  intervalMs: number,
  key: unknown = null,
): Poller {
  const runNow = useRef<() => void>(() => {});
  const latest = useRef(poll);
  latest.current = poll;
  useEffect(() => {
    let alive = true;
    let running = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const run = async () => {
      if (running || !alive) return;
      running = true;
      clearTimeout(timer);
      try {
        await latest.current(() => alive);
      } catch {
        /* a failed run is followed by the next one */
      } finally {
        running = false;
        if (alive) timer = setTimeout(() => void run(), intervalMs);
      }
    };
    runNow.current = () => void run();
    void run();
    return () => {
      alive = false;
      clearTimeout(timer);
      runNow.current = () => {};
    };
  }, [intervalMs, key]);
  const [poller] = useState<Poller>(() => ({ now: () => runNow.current() }));
  return poller;
}
