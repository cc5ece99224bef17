import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { MarlixBridge, ShellEvent } from "../../src/shell/bridge";
import { fakeFetch, jsonRes, signIn } from "./helpers";

async function mountBanner(props: Record<string, unknown> = {}) {
  vi.resetModules();
  const { StatusBanner } = await import("../../src/recording/StatusBanner");
  render(<StatusBanner {...props} />);
}

const banner = () => screen.queryByTestId("status-banner");

/** A bridge whose listeners the test can drive. */
function bridgeWith(handler: (cmd: string, args: Record<string, unknown>) => unknown) {
  const listeners: Record<string, ((e: ShellEvent) => void)[]> = {};
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const bridge: MarlixBridge = {
    windowLabel: "main",
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      return handler(cmd, args);
    },
    listen: async (event, cb) => {
      (listeners[event] ??= []).push(cb);
      return () => {};
    },
    emit: async () => {},
    emitTo: async () => {},
  };
  (window as { __MARLIX__?: MarlixBridge }).__MARLIX__ = bridge;
  const fire = (event: string, payload: unknown) =>
    act(() => (listeners[event] ?? []).forEach((cb) => cb({ event, payload })));
  return { calls, fire };
}

describe("StatusBanner", () => {
  it("asks to sign in again, naming the first expired service with a step number", async () => {
    signIn();
    const { requests } = fakeFetch((url) =>
      url.endsWith("/accounts")
        ? jsonRes(200, {
            accounts: [
              { id: "a", kind: "m365", status: "token_expired" },
              { id: "b", kind: "slack", status: "token_expired" },
              { id: "c", kind: "gdrive", status: "active", needs_scope_upgrade: true },
            ],
          })
        : url.includes("/connect/m365/start")
          ? jsonRes(200, { auth_url: "https://login.example/consent" })
          : jsonRes(404, {}),
    );
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await mountBanner();
    await waitFor(() => expect(banner()?.dataset.kind).toBe("relogin"));
    expect(banner()?.textContent).toContain("Für 2 Apps musst du dich nochmal einloggen");
    screen.getByText("1) In Microsoft 365 einloggen").click();
    await waitFor(() =>
      expect(open).toHaveBeenCalledWith("https://login.example/consent", "_blank", "noopener,noreferrer"),
    );
    // The banner's re-login does not poll.
    expect(requests.filter((r) => r.url.includes("/connect/oauth/poll/"))).toEqual([]);
  });

  it("a dismissed upgrade stays hidden until the accounts change and the server still reports it", async () => {
    signIn();
    fakeFetch(() =>
      jsonRes(200, { accounts: [{ id: "g", kind: "gdrive", status: "active", needs_scope_upgrade: true }] }),
    );
    await mountBanner();
    await waitFor(() => expect(banner()?.dataset.kind).toBe("upgrade"));
    screen.getByTestId("status-banner-close").click();
    await waitFor(() => expect(banner()).toBeNull());
    act(() => void window.dispatchEvent(new Event("marlix:accounts-changed")));
    await waitFor(() => expect(banner()?.dataset.kind).toBe("upgrade"));
  });

  it("shows the maintenance toast after two failed health checks 15 s apart and removes it at the first good one", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    signIn();
    let health = 503;
    const { requests } = fakeFetch((url) => {
      if (url.endsWith("/healthz")) return new Response("", { status: health });
      throw new TypeError("Failed to fetch");
    });
    const toasts: { tag?: string; text?: string; kind?: string; hide?: boolean }[] = [];
    window.addEventListener("marlix:toast", (e) => toasts.push({ ...(e as CustomEvent).detail.toast }));
    window.addEventListener("marlix:toast:hide", (e) =>
      toasts.push({ tag: (e as CustomEvent).detail.tag, hide: true }),
    );
    await mountBanner();
    const healthChecks = () => requests.filter((r) => r.url.endsWith("/healthz")).length;
    // The accounts read gives up after its retries (6 s of waiting), then the first check fails.
    await act(() => vi.advanceTimersByTimeAsync(6_500));
    expect(healthChecks()).toBe(1);
    expect(toasts.filter((x) => !x.hide)).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(healthChecks()).toBe(2);
    expect(toasts.filter((x) => !x.hide)).toEqual([
      { kind: "loading", text: "Gleich wieder erreichbar", tag: "maintenance" },
    ]);
    health = 200;
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(toasts.at(-1)).toEqual({ tag: "maintenance", hide: true });
  });

  it("retries failed uploads in order, stops at the first failure and shows what is left; a running upload hides it", async () => {
    signIn();
    fakeFetch(() => jsonRes(200, { accounts: [] }));
    let left = ["/rec/1", "/rec/2", "/rec/3"];
    const row = (p: string, i: number) => ({
      sessionPath: p,
      title: `Aufnahme ${p.slice(-1)}`,
      startedAt: `2026-12-1${i}T10:00:00Z`,
      uploading: false,
      uploaded: false,
    });
    const { calls, fire } = bridgeWith((cmd, args) => {
      if (cmd === "rec_list_orphaned") return left.map(row);
      if (cmd === "rec_retry_upload") {
        if (args.sessionPath === "/rec/2") throw "Server antwortet nicht";
        left = left.filter((p) => p !== args.sessionPath);
        return { markdown_path: "x.md" };
      }
      return null;
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await mountBanner();
    await waitFor(() =>
      expect(banner()?.textContent).toContain("3 Aufnahmen nicht hochgeladen — als nächstes: Aufnahme 1"),
    );
    // The workspace hands the upload credentials over; the banner only reads the list.
    expect(calls[0].cmd).toBe("rec_list_orphaned");
    expect(JSON.parse(localStorage.getItem("marlix:failed-recordings") ?? "[]")).toHaveLength(3);

    screen.getByText("Erneut versuchen").click();
    await waitFor(() =>
      expect(banner()?.textContent).toContain("2 Aufnahmen nicht hochgeladen — als nächstes: Aufnahme 2"),
    );
    expect(calls.filter((c) => c.cmd === "rec_retry_upload").map((c) => c.args.sessionPath)).toEqual([
      "/rec/1",
      "/rec/2",
    ]);
    expect(console.warn).toHaveBeenCalledWith("retry failed for", "/rec/2", "Server antwortet nicht");

    fire("upload-progress", { pct: 40.4, session_path: "/rec/2", bytes: 1, total: 2 });
    expect(banner()).toBeNull();
    fire("upload-progress", { pct: 100, session_path: "/rec/2", bytes: 2, total: 2 });
    expect(banner()).not.toBeNull();
    // An upload that fails halfway brings the banner back and reads the list again.
    fire("upload-progress", { pct: 40, session_path: "/rec/3", bytes: 1, total: 2 });
    expect(banner()).toBeNull();
    const reads = calls.filter((c) => c.cmd === "rec_list_orphaned").length;
    fire("upload-ended", { session_path: "/rec/3", ok: false, error: "HTTP 503" });
    await waitFor(() => expect(banner()?.textContent).toContain("2 Aufnahmen nicht hochgeladen"));
    expect(calls.filter((c) => c.cmd === "rec_list_orphaned").length).toBe(reads + 1);

    screen.getByLabelText("Verwerfen").click();
    await waitFor(() => expect(banner()).toBeNull());
    expect(JSON.parse(sessionStorage.getItem("marlix:failed-rec-dismissed-ids") ?? "[]")).toEqual(["/rec/2", "/rec/3"]);
  });

  it("counts and retries only the signed-in user's recordings; another account's wait for it", async () => {
    signIn("anna@example.com");
    localStorage.setItem("orvix-server-url", "https://kb.example.com");
    fakeFetch(() => jsonRes(200, { accounts: [] }));
    const row = (sessionPath: string, title: string, destination: { apiUrl: string; userId: string } | null) => ({
      sessionPath,
      title,
      startedAt: "2026-12-10T10:00:00Z",
      uploading: false,
      uploaded: false,
      destination,
    });
    let left = [
      row("/rec/bob", "Bobs Termin", { apiUrl: "https://kb.example.com", userId: "bob@example.com" }),
      row("/rec/other", "Andere Firma", { apiUrl: "https://kb.other.example", userId: "anna@example.com" }),
      row("/rec/own", "Eigene", { apiUrl: "https://kb.example.com/", userId: "anna@example.com" }),
      row("/rec/old", "Ohne Ziel", null),
    ];
    const { calls } = bridgeWith((cmd, args) => {
      if (cmd === "rec_list_orphaned") return left;
      if (cmd === "rec_retry_upload") {
        left = left.filter((r) => r.sessionPath !== args.sessionPath);
        return { markdown_path: "x.md" };
      }
      return null;
    });
    await mountBanner();
    await waitFor(() =>
      expect(banner()?.textContent).toContain("2 Aufnahmen nicht hochgeladen — als nächstes: Eigene"),
    );
    screen.getByText("Erneut versuchen").click();
    await waitFor(() => expect(banner()).toBeNull());
    expect(calls.filter((c) => c.cmd === "rec_retry_upload").map((c) => c.args.sessionPath)).toEqual([
      "/rec/own",
      "/rec/old",
    ]);
    expect(left.map((r) => r.sessionPath)).toEqual(["/rec/bob", "/rec/other"]);
  });

  it("in a browser shows the failed recordings another window stored", async () => {
    signIn();
    fakeFetch(() => jsonRes(200, { accounts: [] }));
    await mountBanner();
    expect(banner()).toBeNull();
    localStorage.setItem("marlix:failed-recordings", JSON.stringify([{ id: "/rec/9", title: "Weekly", ts: 1 }]));
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: "marlix:failed-recordings" })));
    await waitFor(() => expect(banner()?.textContent).toContain("Aufnahme nicht hochgeladen: Weekly"));
  });
});
