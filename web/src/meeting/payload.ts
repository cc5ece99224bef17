// The payload parameter "p" of the prompt, preparation and recap windows: compact JSON, UTF-8,
// Base64 with the URL-safe alphabet and without "=" fill.

export function encodePayload(payload: unknown): string {
  const bytes = new TextEncoder().encode(JSON.stringify(payload));
  let bin = "";
  for (let i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]);
  return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The prompt page address for a payload ("&dark=1" for the dark scheme). */
export function encodePayloadParam(payload: unknown, dark = false): string {
  return "/meeting-toast?p=" + encodePayload(payload) + (dark ? "&dark=1" : "");
}

/** The decoded payload, or null for anything unreadable. */
export function decodePayload(p: string | null | undefined): unknown {
  if (!p) return null;
  try {
    let b64 = p.replace(/-/g, "+").replace(/_/g, "/");
    while (b64.length % 4 !== 0) b64 += "=";
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    return null;
  }
}

/** A query parameter of the page's own address. */
export function queryParam(name: string): string | null {
  try {
    return new URLSearchParams(window.location.search).get(name);
  } catch {
    return null;
  }
}

export const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

export const nowSec = () => Math.floor(Date.now() / 1000);

export const two = (n: number) => String(n).padStart(2, "0");

/** Hours and minutes, two digits each, of a Unix second. */
export function hhmm(sec: number): string {
  const d = new Date(sec * 1000);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}
