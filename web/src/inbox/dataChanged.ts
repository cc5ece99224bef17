// The page-wide data-changed broadcast: a change in one panel makes the others reload.
import { useEffect } from "react";

type Listener = () => void;
const listeners = new Set<Listener>();

/** Calls every registered listener once; a listener that throws does not stop the others. */
export function notifyDataChanged(): void {
  for (const l of [...listeners]) {
    try {
      l();
    } catch {
      /* one listener's failure is its own */
    }
  }
}

export function addDataChangedListener(l: Listener): () => void {
  listeners.add(l);
  return () => {
    listeners.delete(l);
  };
}

/** Registers the listener while the component is mounted (and `enabled`). */
export function useDataChanged(listener: Listener, enabled = true): void {
  useEffect(() => {
    if (!enabled) return;
    return addDataChangedListener(listener);
  }, [listener, enabled]);
}
