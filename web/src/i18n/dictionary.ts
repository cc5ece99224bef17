// The texts of the pages, one file per language (German is the base; English must have its keys).
// Entries are texts or plural records {one, other}; "{name}" marks a placeholder.
import type { de } from "./de";

export type Entry = string | { one: string; other: string };
/** A key of the texts, as the German file names them. */
export type TextKey = keyof typeof de;

export { de } from "./de";
export { en } from "./en";
