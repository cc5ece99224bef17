import { useEffect, useRef, useState, type ReactNode } from "react";

/** Turns drawn at first and added each time the end of the drawn ones comes near the view. */
export const TURN_CHUNK = 100;

/**
 * A long list drawn as it comes into view: the first `chunk` items, then the next ones each time
 * the marker after the last drawn item comes within a screen of the view. Without an
 * IntersectionObserver (old engines) every item is drawn.
 */
export function RevealedList<T>({
  items,
  render,
  chunk = TURN_CHUNK,
}: {
  items: readonly T[];
  render: (item: T, index: number) => ReactNode;
  chunk?: number;
}) {
  const observable = typeof IntersectionObserver !== "undefined";
  const [shown, setShown] = useState(chunk);
  const marker = useRef<HTMLDivElement | null>(null);
  const count = observable ? Math.min(shown, items.length) : items.length;
  const more = count < items.length;

  useEffect(() => {
    const el = marker.current;
    if (!observable || !more || !el) return;
    const io = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setShown((n) => n + chunk);
      },
      { rootMargin: "100% 0px" },
    );
    io.observe(el);
    return () => io.disconnect();
  }, [observable, more, count, chunk]);

  return (
    <>
      {items.slice(0, count).map(render)}
      {more && <div ref={marker} className="h-px" aria-hidden data-testid="turns-more" />}
    </>
  );
}
