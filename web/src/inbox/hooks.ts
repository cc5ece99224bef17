// Small hooks the panels share.
import { useEffect, useRef, useState, type RefObject } from "react";

/**
 * Server search for a text: `delayMs` after the last change, once the trimmed text has at least
 * `minLength` characters; a newer text cancels the pending one, shorter texts clear the results.
 */
export function useDebouncedSearch<T>(text: string, search: (q: string) => Promise<T[]>, minLength = 2, delayMs = 250) {
  const [results, setResults] = useState<T[]>([]);
  const [searching, setSearching] = useState(false);
  const fn = useRef(search);
  fn.current = search;
  useEffect(() => {
    const q = text.trim();
    if (q.length < minLength) {
      setResults([]);
      setSearching(false);
      return;
    }
    let live = true;
    setSearching(true);
    const timer = setTimeout(async () => {
      const r = await fn.current(q);
      if (!live) return;
      setResults(r);
      setSearching(false);
    }, delayMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [text, minLength, delayMs]);
  return { results, searching };
}

/** Closes a popover on a press outside its element and on Escape. */
export function useDismiss(open: boolean, ref: RefObject<HTMLElement | null>, close: () => void) {
  const cb = useRef(close);
  cb.current = close;
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) cb.current();
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && cb.current();
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, ref]);
}
