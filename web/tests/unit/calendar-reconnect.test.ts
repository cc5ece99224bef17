import { afterEach, describe, expect, it, vi } from "vitest";
import { TOAST_EVENT } from "../../src/toast/toast";
import { fakeFetch, jsonRes, signIn } from "./helpers";

const { reconnectM365 } = await import("../../src/calendar");

function toasts() {
  const seen: string[] = [];
  const on = (e: Event) => seen.push((e as CustomEvent).detail.toast.text);
  window.addEventListener(TOAST_EVENT, on);
  return { seen, off: () => window.removeEventListener(TOAST_EVENT, on) };
}

describe("reconnectM365", () => {
  let t: ReturnType<typeof toasts>;
  afterEach(() => t?.off());

  it.each([
    [
      { auth_url: "https://login.example/a", state_token: "s1" },
      ["pending", "completed"],
      true,
      ["Kalender neu verbunden"],
      2,
    ],
    [{ auth_url: "https://login.example/a", state_token: "s1" }, ["failed"], false, ["Verbindung abgebrochen"], 1],
    [{ error: "HTTP 500" }, [], false, ["Verbindung konnte nicht gestartet werden"], 0],
  ])("%#", async (start, polls, want, wantToasts, pollCount) => {
    signIn();
    localStorage.setItem("marlix.locale", "de");
    t = toasts();
    const answers = [...polls];
    const { requests } = fakeFetch((url) => {
      const p = new URL(url).pathname;
      if (p === "/connect/m365/start") return jsonRes(200, start);
      if (p.startsWith("/connect/oauth/poll/"))
        return jsonRes(200, { status: answers.shift() ?? "pending", error: "abgelehnt" });
      return jsonRes(404, {});
    });
    vi.spyOn(window, "open").mockImplementation(() => null);
    const sleep = vi.fn(async () => {});
    expect(await reconnectM365(sleep)).toBe(want);
    expect(t.seen).toEqual(wantToasts);
    expect(requests.filter((r) => r.url.includes("/connect/oauth/poll/s1"))).toHaveLength(pollCount);
    expect(sleep).toHaveBeenCalledTimes(pollCount);
    if (pollCount) expect(sleep).toHaveBeenCalledWith(2000);
  });
});
