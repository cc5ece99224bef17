// Wrapper of the recap window's native command.
import { showWindow } from "../lib/api/native";
import type { WindowPayload } from "../shell/contract";

export function recapFensterZeigen(recap: WindowPayload) {
  const payload = recap && typeof recap === "object" && !Array.isArray(recap) ? { ...recap, beitraege: [] } : recap;
  return showWindow("recap_show", payload);
}
