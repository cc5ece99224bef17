// Mail times: Unix seconds, milliseconds from 1e12, or a date text.
import { tsToMs } from "../inbox/types";

/** A mail time in milliseconds, or null when it cannot be read. */
export function mailTimeMs(v: unknown): number | null {
  if (v === null || v === undefined || v === "") return null;
  if (typeof v === "number") return Number.isFinite(v) ? tsToMs(v) : null;
  if (typeof v === "string") {
    const t = v.trim();
    if (t === "") return null;
    if (/^\d+(\.\d+)?$/.test(t)) return tsToMs(Number(t));
    const p = Date.parse(t);
    return Number.isFinite(p) ? p : null;
  }
  return null;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function formatMailTime(v: unknown, locale = "de-DE", now: Date = new Date()): string {
  const ms = mailTimeMs(v);
  if (ms === null) return "";
  const d = new Date(ms);
  const same = (a: Date, b: Date) =>
    a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (same(d, now)) return d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  const y = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (same(d, y)) return "Gestern";
  return `${pad(d.getDate())}.${pad(d.getMonth() + 1)}.`;
}

/** Attachment sizes: B below 1024, whole KB below 1 MiB, else MB with one decimal. */
export function formatSize(size: number | null | undefined): string {
  if (typeof size !== "number" || !Number.isFinite(size) || size < 0) return "";
  if (size < 1024) return `${size} B`;
  if (size < 1048576) return `${Math.round(size / 1024)} KB`;
  return `${(size / 1048576).toFixed(1)} MB`;
}
