// Wrapper of the recap window's native command.
import { showWindow } from "../lib/api/native";

export function recapFensterZeigen(recap: unknown) {
  const payload =
    recap && typeof recap === "object" && !Array.isArray(recap) ? { ...(recap as object), beitraege: [] } : recap;
  return showWindow("recap_show", payload);
}
