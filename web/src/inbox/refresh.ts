// Reload triggers shared by the column and the panels: an interval, the document becoming visible,
// the window gaining focus.
import { useEffect, useRef } from "react";

export function useRefreshTriggers(reload: () => void, enabled: boolean, intervalMs = 30_000): void {
  const ref = useRef(reload);
  ref.current = reload;
  useEffect(() => {
    if (!enabled) return;
    const run = () => ref.current();
    const onVisible = () => {
      if (document.visibilityState === "visible") run();
    };
    const timer = setInterval(run, intervalMs);
    document.addEventListener("visibilitychange", onVisible);
    window.addEventListener("focus", run);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener("focus", run);
    };
  }, [enabled, intervalMs]);
}
