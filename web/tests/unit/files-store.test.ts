import { describe, expect, it, vi } from "vitest";
import {
  dropZoneStatus,
  FileStore,
  filePathLine,
  listedBadge,
  nextRefreshDelay,
  type DroppedFile,
} from "../../src/files/fileStore";
import { UNSUPPORTED_INDEX_EXTENSIONS } from "../../src/files/attachments";
import { TOAST_EVENT } from "../../src/toast/toast";

const file = (filename: string, indexed: boolean, status = "extracting", path = `/x/y/${filename}`): DroppedFile => ({
  id: filename,
  filename,
  path,
  indexed,
  status,
});

function toasts() {
  const seen: { text: string; body?: string; kind: string }[] = [];
  window.addEventListener(TOAST_EVENT, (e) => seen.push((e as CustomEvent).detail.toast));
  return seen;
}

describe("the drop zone's status and the polling", () => {
  it.each([
    [[], [], 0, null, null],
    [["a"], [file("b", false)], 2, "upload", 1500],
    [[], [file("b", false, "extracting_heavy"), file("c", false)], 2, "ocr", 1500],
    [[], [file("b", false), file("c", true)], 1, "index", 1500],
    [[], [file("b", false, "failed"), file("c", true)], 0, null, null],
  ])("uploading %j, listed %j → %i, %s, next refresh %s", (up, dropped, count, phase, delay) => {
    const uploading = (up as string[]).map((name) => ({ id: name, name }));
    expect(dropZoneStatus({ uploading, dropped: dropped as DroppedFile[] })).toEqual({ count, phase });
    expect(nextRefreshDelay({ uploading, dropped: dropped as DroppedFile[], panelOpen: false })).toBe(delay);
  });

  it("polls every 4 s while the panel is open and nothing is in progress", () => {
    expect(nextRefreshDelay({ uploading: [], dropped: [file("a", true)], panelOpen: true })).toBe(4000);
  });

  it("shows path lines and badges as the list reads them", () => {
    expect(filePathLine("/data/u/indexed/Connect/Ablage/a.pdf")).toBe(".marlix/Ablage/a.pdf");
    expect(filePathLine("/home//anna/docs/a.pdf/")).toBe("docs/a.pdf");
    expect(listedBadge(file("a.mp4", false, "failed"), UNSUPPORTED_INDEX_EXTENSIONS)).toBe("unsupported");
    expect(listedBadge(file("a.PDF", false, "failed"), UNSUPPORTED_INDEX_EXTENSIONS)).toBe("failed");
    expect(listedBadge(file("a.pdf", false, "extracting_heavy"), UNSUPPORTED_INDEX_EXTENSIONS)).toBe("ocr");
    expect(listedBadge(file("a.pdf", true, "failed"), UNSUPPORTED_INDEX_EXTENSIONS)).toBe("searchable");
  });
});

describe("indexing a dropped batch", () => {
  it("runs at most five uploads at once and sums up a partial result", async () => {
    let running = 0;
    let peak = 0;
    const index = vi.fn(async (f: File) => {
      running += 1;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, 5));
      running -= 1;
      if (f.name.startsWith("bad")) return { ok: false, deduped: false };
      if (f.name.startsWith("boom")) throw new Error("x");
      return { ok: true, deduped: false };
    });
    const store = new FileStore(index, async () => []);
    const seen = toasts();
    const names = ["a", "b", "bad", "c", "d", "e", "boom", "f"].map((n) => new File(["1"], n));
    await store.indexDroppedFiles(names);
    expect(index).toHaveBeenCalledTimes(8);
    expect(peak).toBe(5);
    expect(seen[0]).toMatchObject({ kind: "loading", text: "8 Dateien werden hochgeladen …" });
    expect(seen.at(-1)).toMatchObject({ kind: "info", text: "6 von 8 Dateien hochgeladen · 2 fehlgeschlagen" });
    // Failed entries left the uploading list; ok ones wait for the list to show them.
    expect(
      store
        .getState()
        .uploading.map((u) => u.name)
        .sort(),
    ).toEqual(["a", "b", "c", "d", "e", "f"]);
  });

  it.each([
    [[{ ok: true, deduped: true }], "success", "Datei ist schon bekannt", "one.pdf liegt bereits in deinem Wissen."],
    [
      [
        { ok: true, deduped: true },
        { ok: true, deduped: true },
      ],
      "success",
      "2 Dateien sind schon bekannt",
      "Diese Dateien liegen bereits in deinem Wissen.",
    ],
    [[{ ok: true, deduped: false }], "success", "Datei hochgeladen", "one.pdf wird jetzt indexiert."],
    [
      [
        { ok: true, deduped: true },
        { ok: true, deduped: false },
      ],
      "success",
      "2 Dateien hochgeladen",
      "Die Dateien werden jetzt indexiert.",
    ],
    [[{ ok: false, deduped: false }], "info", "Upload fehlgeschlagen", "one.pdf konnte nicht hochgeladen werden."],
    [
      [
        { ok: false, deduped: false },
        { ok: false, deduped: false },
      ],
      "info",
      "Upload fehlgeschlagen",
      "2 Dateien konnten nicht hochgeladen werden.",
    ],
  ])("answers %j with one summary", async (results, kind, text, body) => {
    const queue = [...results];
    const store = new FileStore(
      async () => queue.shift()!,
      async () => [],
    );
    const seen = toasts();
    await store.indexDroppedFiles(results.map((_, i) => new File(["1"], i === 0 ? "one.pdf" : `f${i}.pdf`)));
    expect(seen.at(-1)).toEqual({ kind, text, body });
  });

  it("announces files dropped here once they are searchable, once", async () => {
    let listed: DroppedFile[] = [];
    const store = new FileStore(
      async () => ({ ok: true, deduped: false }),
      async () => listed,
    );
    const seen = toasts();
    await store.indexDroppedFiles([new File(["1"], "a.pdf"), new File(["1"], "b.pdf")]);
    listed = [file("a.pdf", false), file("b.pdf", false), file("old.pdf", true)];
    await store.refresh();
    expect(store.getState().uploading).toEqual([]);
    const before = seen.length;
    listed = [file("a.pdf", true), file("b.pdf", true), file("old.pdf", true)];
    await store.refresh();
    await store.refresh();
    expect(seen.slice(before)).toEqual([
      { kind: "success", text: "2 Dateien sind jetzt durchsuchbar", body: "Indexierung abgeschlossen" },
    ]);
  });

  it("an empty batch does nothing", async () => {
    const index = vi.fn();
    const store = new FileStore(index, async () => []);
    await store.indexDroppedFiles([]);
    expect(index).not.toHaveBeenCalled();
    expect(store.getState().uploading).toEqual([]);
  });
});

describe("the store's life", () => {
  it("polls while started and forgets everything when the last user stops", async () => {
    vi.useFakeTimers();
    let listed: DroppedFile[] = [file("a.pdf", false)];
    const list = vi.fn(async () => listed);
    const store = new FileStore(async () => ({ ok: true, deduped: false }), list);
    const stop = store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(list).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(list).toHaveBeenCalledTimes(2);
    listed = [file("a.pdf", true)];
    await vi.advanceTimersByTimeAsync(1500);
    expect(list).toHaveBeenCalledTimes(3);
    // Nothing in progress and the panel closed: no further polling.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(list).toHaveBeenCalledTimes(3);
    store.setPanelOpen(true);
    await vi.advanceTimersByTimeAsync(4000);
    expect(list).toHaveBeenCalledTimes(5);
    stop();
    expect(store.getState()).toEqual({
      dropped: [],
      uploading: [],
      panelOpen: false,
      listed: false,
      refreshFailed: false,
    });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(list).toHaveBeenCalledTimes(5);
  });

  it("a failed refresh keeps the last list and says so; an answer overtaken by a newer one is dropped", async () => {
    const answers: { resolve: (l: DroppedFile[]) => void; reject: (e: unknown) => void }[] = [];
    const list = () => new Promise<DroppedFile[]>((resolve, reject) => answers.push({ resolve, reject }));
    const store = new FileStore(async () => ({ ok: true, deduped: false }), list);
    const first = store.refresh();
    answers[0].resolve([file("a.pdf", true)]);
    await first;
    expect(store.getState()).toMatchObject({ dropped: [file("a.pdf", true)], listed: true, refreshFailed: false });

    const failing = store.refresh();
    answers[1].reject(new Error("HTTP 503"));
    await failing;
    expect(store.getState()).toMatchObject({ dropped: [file("a.pdf", true)], listed: true, refreshFailed: true });

    // A slow poll answers after a newer one: the newer list stays.
    const slow = store.refresh();
    const fast = store.refresh();
    answers[3].resolve([file("a.pdf", true), file("b.pdf", true)]);
    await fast;
    answers[2].resolve([]);
    await slow;
    expect(store.getState()).toMatchObject({
      dropped: [file("a.pdf", true), file("b.pdf", true)],
      refreshFailed: false,
    });
  });
});
