import { describe, expect, it, vi } from "vitest";
import type { PageEvents } from "../../src/shell/contract";
import { fakeBridge, loadApi } from "./helpers";

describe("openExternal candidates", () => {
  const rows: [string, string[]][] = [
    [
      "https://teams.microsoft.com/l/meetup-join/19%3a1?context=x#f",
      ["msteams:/l/meetup-join/19%3a1?context=x#f", "https://teams.microsoft.com/l/meetup-join/19%3a1?context=x#f"],
    ],
    ["https://app.slack.com/client/T1/C2", ["slack://channel?team=T1&id=C2", "https://app.slack.com/client/T1/C2"]],
    ["https://app.slack.com/client/T1", ["https://app.slack.com/client/T1"]],
    ["https://www.notion.so/Page-abc?pvs=4", ["notion:/Page-abc?pvs=4", "https://www.notion.so/Page-abc?pvs=4"]],
    [
      "https://us02web.zoom.us/j/123?pwd=a b",
      ["zoommtg://us02web.zoom.us/join?confno=123&pwd=a%20b", "https://us02web.zoom.us/j/123?pwd=a b"],
    ],
    ["https://zoom.us/j/987", ["zoommtg://zoom.us/join?confno=987", "https://zoom.us/j/987"]],
    ["https://zoom.us/my/room", ["https://zoom.us/my/room"]],
    ["https://docs.google.com/document/u/1/d/ID123/edit", ["https://docs.google.com/document/d/ID123/edit"]],
    ["https://drive.google.com/open?id=XYZ&authuser=2", ["https://drive.google.com/open?id=XYZ"]],
    ["https://drive.google.com/u/0/drive/folders", ["https://drive.google.com/drive/folders"]],
    ["https://example.com/a", ["https://example.com/a"]],
    ["not a link", ["not a link"]],
  ];
  it.each(rows)("%s", async (link, expected) => {
    const api = await loadApi();
    expect(api.externalCandidates(link)).toEqual(expected);
  });

  it("skips an app link whose scheme has no handler and opens the web link", async () => {
    const { bridge, calls } = fakeBridge((cmd) => (cmd === "url_scheme_handled" ? false : null));
    const api = await loadApi({ bridge });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await api.openExternal("https://zoom.us/j/123?pwd=x");
    expect(calls.map((c) => c.cmd)).toEqual(["url_scheme_handled", "plugin:shell|open"]);
    expect(calls[1].args).toEqual({ path: "https://zoom.us/j/123?pwd=x" });
  });

  it("tries the app link first when a handler exists", async () => {
    const { bridge, calls } = fakeBridge((cmd) => (cmd === "url_scheme_handled" ? true : null));
    const api = await loadApi({ bridge });
    await api.openExternal("https://zoom.us/j/123");
    expect(calls.filter((c) => c.cmd === "plugin:shell|open").map((c) => c.args.path)).toEqual([
      "zoommtg://zoom.us/join?confno=123",
    ]);
  });

  it("never opens a remote page inside an app window when every candidate fails", async () => {
    const { bridge, calls } = fakeBridge((cmd) => {
      if (cmd === "plugin:shell|open") throw "denied";
      return null;
    });
    const api = await loadApi({ bridge });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await api.openExternal("https://docs.google.com/document/u/1/d/ID/edit");
    expect(open).not.toHaveBeenCalled();
    expect(calls.map((c) => c.args.path)).toEqual([
      "https://docs.google.com/document/d/ID/edit",
      "https://docs.google.com/document/u/1/d/ID/edit",
    ]);
  });

  it("opens a new browsing context outside the desktop app", async () => {
    const api = await loadApi();
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await api.openExternal("https://zoom.us/j/1");
    expect(open).toHaveBeenCalledWith("https://zoom.us/j/1", "_blank", "noopener,noreferrer");
  });
});

describe("openViewer", () => {
  it("shows a document id in place", async () => {
    const api = await loadApi();
    const seen: unknown[] = [];
    window.addEventListener("marlix:preview-doc", (e) => seen.push((e as CustomEvent).detail), { once: true });
    await api.openViewer(42);
    expect(seen).toEqual([{ docId: 42, highlight: null }]);
  });

  it("focuses an existing viewer window instead of opening a second", async () => {
    const { bridge, calls } = fakeBridge((cmd) =>
      cmd === "plugin:window|get_all_windows" ? ["main", "viewer-42"] : null,
    );
    const api = await loadApi({ bridge });
    await api.openViewer(42, { eigenesFenster: true });
    expect(calls.map((c) => c.cmd)).toEqual(["plugin:window|get_all_windows", "plugin:window|set_focus"]);
  });

  it("opens a viewer window for our own page (the development server's address while developing)", async () => {
    const { bridge, calls } = fakeBridge((cmd) => (cmd === "plugin:window|get_all_windows" ? ["main"] : null));
    let api = await loadApi({ bridge });
    await api.openViewer(7, { eigenesFenster: true });
    expect((calls[1].args.options as { url: string }).url).toBe("/viewer?doc_id=7");
    calls.length = 0;
    vi.stubEnv("DEV", false);
    api = await loadApi({ bridge });
    await api.openViewer(7, { eigenesFenster: true });
    expect(calls[1]).toEqual({
      cmd: "plugin:webview|create_webview_window",
      args: {
        options: {
          label: "viewer-7",
          url: "/viewer/index.html?doc_id=7",
          title: "Vorschau",
          width: 900,
          height: 800,
          resizable: true,
          focus: true,
          transparent: true,
        },
      },
    });
    vi.unstubAllEnvs();
  });

  it("sends a remote address to the system browser, not into an app window", async () => {
    const { bridge, calls } = fakeBridge(() => null);
    const api = await loadApi({ bridge });
    await api.openViewer("https://evil.example/file/12");
    expect(calls.some((c) => c.cmd === "plugin:webview|create_webview_window")).toBe(false);
    expect(calls.find((c) => c.cmd === "plugin:shell|open")?.args).toEqual({ path: "https://evil.example/file/12" });
  });

  it.each([
    ["https://kb.test/file/12?x=1", 12],
    ["/file/12", 12],
    ["https://kb.test/api/file/5#seite", 5],
  ])("shows the knowledge server's document %s in our own viewer page", async (link, docId) => {
    const { bridge, calls } = fakeBridge((cmd) => (cmd === "plugin:window|get_all_windows" ? [] : null));
    vi.stubEnv("DEV", false);
    const api = await loadApi({ bridge });
    await api.openViewer(link);
    vi.unstubAllEnvs();
    expect(calls.some((c) => c.cmd === "plugin:shell|open")).toBe(false);
    const created = calls.find((c) => c.cmd === "plugin:webview|create_webview_window")!.args.options as {
      label: string;
      url: string;
    };
    expect(created).toMatchObject({ label: `viewer-${docId}`, url: `/viewer/index.html?doc_id=${docId}` });
  });

  it.each([
    ["/viewer/index.html?x=1&file/99"],
    ["//localhost/../meeting-toast/?p=eyJ9&x=/file/1"],
    ["//localhost/%2e%2e/vorbereiten/?x=/file/1"],
    ["/recording/file/1x"],
    ["index.html"],
    ["marlix://localhost/recording/"],
    ["javascript:alert(1)//file/1"],
  ])("opens no window and nothing outside for the address %s", async (link) => {
    const { bridge, calls } = fakeBridge((cmd) => (cmd === "plugin:window|get_all_windows" ? [] : null));
    const api = await loadApi({ bridge });
    await api.openViewer(link);
    expect(calls.filter((c) => c.cmd.includes("create") || c.cmd === "plugin:shell|open")).toEqual([]);
  });

  it("builds the viewer's address from the file number, never from the link", async () => {
    const { bridge, calls } = fakeBridge((cmd) => (cmd === "plugin:window|get_all_windows" ? [] : null));
    vi.stubEnv("DEV", false);
    const api = await loadApi({ bridge });
    await api.openViewer("/docs/file/99/view");
    await api.openViewer("//kb.test/x/../file/5?next=/meeting-toast/");
    vi.unstubAllEnvs();
    expect(
      calls.filter((c) => c.cmd.includes("create")).map((c) => c.args.options as { label: string; url: string }),
    ).toEqual([
      expect.objectContaining({ label: "viewer-99", url: "/viewer/index.html?doc_id=99" }),
      expect.objectContaining({ label: "viewer-5", url: "/viewer/index.html?doc_id=5" }),
    ]);
  });
});

describe("meetingProviderFromUrl", () => {
  it.each([
    ["https://teams.microsoft.com/l/meetup-join/1", "teams"],
    ["https://teams.live.com/meet/1", "teams"],
    ["https://acme.zoom.us/j/1", "zoom"],
    ["https://zoom.com/j/1", "zoom"],
    ["https://meet.google.com/abc-defg-hij", "meet"],
    ["https://x.meet.google.com/abc", null],
    ["https://example.com", null],
    ["kaputt", null],
    [null, null],
  ])("%s → %s", async (url, expected) => {
    const api = await loadApi();
    expect(api.meetingProviderFromUrl(url)).toBe(expected);
  });
});

describe("embedArtifact", () => {
  it("dispatches the artifact event", async () => {
    const api = await loadApi();
    let detail: PageEvents["embed-artifact"] | undefined;
    window.addEventListener(
      "marlix:embed-artifact",
      (e) => (detail = (e as CustomEvent<PageEvents["embed-artifact"]>).detail),
      { once: true },
    );
    api.embedArtifact(5);
    expect(detail).toMatchObject({ docId: 5, kind: "page", keepLineage: false });
    expect(typeof detail?.nonce).toBe("number");
  });
});
