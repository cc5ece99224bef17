// The in-page event bus: typed names and details from the contract, carried as window events
// "marlix:<name>" so that scripts outside the modules can raise and follow them too.
import type { PageEventName, PageEvents } from "./contract";

const PREFIX = "marlix:";

/** The window event's name of a page event, for code that follows it as a window event. */
export const pageEventType = (name: PageEventName) => PREFIX + name;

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

/** One handler per page event. */
export type PageEventHandlers = { [E in PageEventName]?: (detail: PageEvents[E]) => void };

/** Follows several page events; returns the function that stops following them all. */
export function onPageEvents(handlers: PageEventHandlers): () => void {
  const offs = (Object.entries(handlers) as [PageEventName, (detail: unknown) => void][]).map(([name, fn]) =>
    onPageEvent(name, fn),
  );
  return () => offs.forEach((off) => off());
}
