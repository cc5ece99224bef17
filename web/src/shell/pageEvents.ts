// The in-page event bus: typed names and details from the contract, carried as window events
// "marlix:<name>" so that scripts outside the modules can raise and follow them too.
import type { PageEventName, PageEvents } from "./contract";

const PREFIX = "marlix:";

type DetailParam<E extends PageEventName> = PageEvents[E] extends void ? [] : [detail: PageEvents[E]];

/** Raises a page event. */
export function emitPageEvent<E extends PageEventName>(name: E, ...detail: DetailParam<E>): void {
  window.dispatchEvent(new CustomEvent(PREFIX + name, { detail: detail[0] }));
}

/** Follows a page event; returns the function that stops following it. */
export function onPageEvent<E extends PageEventName>(name: E, fn: (detail: PageEvents[E]) => void): () => void {
  const listener = (e: Event) => fn((e as CustomEvent<PageEvents[E]>).detail);
  window.addEventListener(PREFIX + name, listener);
  return () => window.removeEventListener(PREFIX + name, listener);
}
