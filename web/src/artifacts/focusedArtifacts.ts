// The documents the side panel shows, published page-wide; artifacts in the chat that show the
// same document switch to a small "in focus" button.
import { useSyncExternalStore } from "react";
import { onSessionEnd } from "../lib/api/core";

let current: ReadonlySet<number> = new Set();
const subscribers = new Set<() => void>();

export const focusedArtifacts = {
  get: (): ReadonlySet<number> => current,
  has: (id: number) => current.has(id),
  /** Replaces the set when its members changed, and tells every subscriber. */
  set(ids: Iterable<number>) {
    const next = new Set(ids);
    if (next.size === current.size && [...next].every((i) => current.has(i))) return;
    current = next;
    for (const s of [...subscribers]) s();
  },
  subscribe(fn: () => void) {
    subscribers.add(fn);
    return () => void subscribers.delete(fn);
  },
};

onSessionEnd(() => focusedArtifacts.set([]));

export function useIsFocused(id: number): boolean {
  return useSyncExternalStore(
    focusedArtifacts.subscribe,
    () => focusedArtifacts.has(id),
    () => false,
  );
}
