import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAttachments } from "../../src/files/useAttachments";
import { TOAST_EVENT } from "../../src/toast/toast";
import { signIn } from "./helpers";

/** A scripted upload request: each test says how the server answers by file name. */
class FakeXhr {
  static sent: FakeXhr[] = [];
  static answer: (name: string) => { status: number; body: string } | "network" | "pending" = () => ({
    status: 200,
    body: "{}",
  });
  headers: Record<string, string> = {};
  url = "";
  status = 0;
  responseText = "";
  upload: { onprogress: ((e: ProgressEvent) => void) | null } = { onprogress: null };
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  open(_m: string, url: string) {
    this.url = url;
  }
  setRequestHeader(k: string, v: string) {
    this.headers[k] = v;
  }
  send(form: FormData) {
    FakeXhr.sent.push(this);
    const name = (form.get("file") as File).name;
    setTimeout(() => {
      this.upload.onprogress?.({ lengthComputable: true, loaded: 1, total: 2 } as ProgressEvent);
      const a = FakeXhr.answer(name);
      if (a === "pending") return;
      if (a === "network") return this.onerror?.();
      this.status = a.status;
      this.responseText = a.body;
      this.onload?.();
    }, 0);
  }
  abort() {
    this.onabort?.();
  }
}

/** A status stream the test feeds by hand. */
class FakeEventSource {
  static open: FakeEventSource[] = [];
  listeners: Record<string, ((e: MessageEvent) => void)[]> = {};
  onerror: (() => void) | null = null;
  closed = false;
  constructor(public url: string) {
    FakeEventSource.open.push(this);
  }
  addEventListener(name: string, fn: (e: MessageEvent) => void) {
    (this.listeners[name] ??= []).push(fn);
  }
  emit(name: string, data: unknown) {
    for (const fn of this.listeners[name] ?? [])
      fn(new MessageEvent(name, { data: typeof data === "string" ? data : JSON.stringify(data) }));
  }
  close() {
    this.closed = true;
  }
}

beforeEach(() => {
  FakeXhr.sent = [];
  FakeEventSource.open = [];
  vi.stubGlobal("XMLHttpRequest", FakeXhr);
  vi.stubGlobal("EventSource", FakeEventSource);
  signIn();
});
afterEach(() => vi.unstubAllGlobals());

const file = (name: string) => new File(["x"], name);

describe("composer uploads", () => {
  it("uploads each allowed attachment once and maps every kind of answer", async () => {
    FakeXhr.answer = (name) =>
      ({
        "kurz.pdf": { status: 200, body: '{"status":"truncated","doc_id":1,"tokens":5}' },
        "lang.pdf": { status: 200, body: '{"status":"extracting","doc_id":2}' },
        "teuer.pdf": { status: 502, body: "" },
        "kaputt.pdf": { status: 200, body: "<html>" },
        "weg.pdf": "network" as const,
      })[name]!;
    const { result } = renderHook(() => useAttachments());
    act(() =>
      result.current.addFiles([
        file("kurz.pdf"),
        file("lang.pdf"),
        file("teuer.pdf"),
        file("kaputt.pdf"),
        file("weg.pdf"),
        file("sechs.pdf"),
      ]),
    );
    await waitFor(() => expect(result.current.attachments.every((a) => a.status !== "uploading")).toBe(true));
    expect(result.current.attachments.map((a) => [a.filename, a.status, a.errorMessage ?? null])).toEqual([
      ["kurz.pdf", "ready", null],
      ["lang.pdf", "extracting", null],
      ["teuer.pdf", "error", "HTTP 502"],
      ["kaputt.pdf", "error", "Invalid response"],
      ["weg.pdf", "error", "Network error"],
    ]);
    expect(FakeXhr.sent.length).toBe(5);
    expect(FakeXhr.sent[0].url).toBe("https://kb.test/chat/attach");
    expect(FakeXhr.sent[0].headers).toEqual({
      Authorization: "Bearer svc-key-for-tests",
      "X-User-Id": "anna@example.com",
    });
    // Only the extracting one follows the status stream.
    expect(FakeEventSource.open.map((s) => s.url)).toEqual([
      "https://kb.test/chat/attach/stream?doc_ids=2&token=svc-key-for-tests&user_id=anna%40example.com",
    ]);
    expect(result.current.uploading).toBe(false);
  });

  it("follows the status stream to ready with one toast, and sends what is sendable", async () => {
    FakeXhr.answer = () => ({ status: 200, body: '{"doc_id":7}' });
    const toasts: string[] = [];
    window.addEventListener(TOAST_EVENT, (e) => toasts.push((e as CustomEvent).detail.toast.text));
    const { result } = renderHook(() => useAttachments());
    act(() => result.current.addFiles([file("bericht.pdf"), file("x.zip")]));
    await waitFor(() => expect(FakeEventSource.open.length).toBe(1));
    const stream = FakeEventSource.open[0];
    act(() => stream.emit("attach_status", "{kaputt"));
    act(() => stream.emit("attach_status", { status: "extracting_heavy" }));
    expect(result.current.attachments[0].status).toBe("extracting_heavy");
    act(() => stream.emit("attach_status", { status: "ready", tokens: 321 }));
    act(() => stream.emit("attach_status", { status: "ready" }));
    expect(result.current.attachments[0]).toMatchObject({ status: "ready", tokens_est: 321 });
    expect(toasts).toEqual(["bericht.pdf ist bereit"]);
    act(() => stream.emit("done", {}));
    expect(stream.closed).toBe(true);

    let sent: unknown;
    act(() => {
      sent = result.current.takeForSend();
    });
    expect(sent).toEqual([{ doc_id: 7, filename: "bericht.pdf", mime: "", size: 1 }]);
    expect(result.current.attachments).toEqual([]);
  });

  it("sending takes the ready files and leaves the one still uploading in the composer", async () => {
    FakeXhr.answer = (name) =>
      ({
        "fertig.pdf": { status: 200, body: '{"status":"truncated","doc_id":1}' },
        "gross.pdf": "pending" as const,
        "weg.pdf": "network" as const,
      })[name]!;
    const { result } = renderHook(() => useAttachments());
    act(() => result.current.addFiles([file("fertig.pdf"), file("gross.pdf"), file("weg.pdf")]));
    await waitFor(() =>
      expect(result.current.attachments.map((a) => a.status)).toEqual(["ready", "uploading", "error"]),
    );
    let sent: { filename: string }[] = [];
    act(() => {
      sent = result.current.takeForSend();
    });
    expect(sent.map((a) => a.filename)).toEqual(["fertig.pdf"]);
    expect(result.current.attachments.map((a) => a.filename)).toEqual(["gross.pdf"]);
    act(() => {
      sent = result.current.takeForSend();
    });
    expect(sent).toEqual([]);
  });

  it("a stream failure closes it and keeps the last status; removing closes it too", async () => {
    FakeXhr.answer = () => ({ status: 200, body: '{"doc_id":9,"status":"extracting"}' });
    const { result } = renderHook(() => useAttachments());
    act(() => result.current.addFiles([file("a.pdf"), file("b.pdf")]));
    await waitFor(() => expect(FakeEventSource.open.length).toBe(2));
    const [first, second] = FakeEventSource.open;
    act(() => first.onerror?.());
    expect([first.closed, result.current.attachments[0].status]).toEqual([true, "extracting"]);
    act(() => second.emit("attach_status", { status: "not_found" }));
    expect(result.current.attachments[1]).toMatchObject({ status: "error", errorMessage: "not_found" });
    act(() => result.current.remove(result.current.attachments[1].id));
    await waitFor(() => expect(second.closed).toBe(true));
    expect(FakeXhr.sent.length).toBe(2);
  });
});
