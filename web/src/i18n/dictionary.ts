// The texts of the pages, one file per language (German is the base; English must have its keys).
// Entries are texts or plural records {one, other}; "{name}" marks a placeholder.
export type { Entry, TextKey } from "./de";
export { de } from "./de";
export { en } from "./en";
