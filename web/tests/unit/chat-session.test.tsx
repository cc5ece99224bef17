import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { setUserId } from "../../src/lib/api/core";
import { useChat } from "../../src/chat/useChat";
import { fakeFetch } from "./helpers";

const sse = (...blocks: string[]) =>
  new Response(
    new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode(blocks.join("")));
        c.close();
      },
    }),
    { status: 200 },
  );
const ev = (name: string, data: unknown) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
const done = (over = {}) =>
  ev("done", { session_id: 7, answer: "", query_log_id: 1, confidence: 1, replace_content: false, ...over });

function server(stream: () => Response) {
  return fakeFetch((url) => {
    if (url.includes("/history")) return new Response(JSON.stringify({ sessions: [] }), { status: 200 });
    if (url.includes("/chat/stream")) return stream();
    if (url.includes("/healthz")) return new Response("ok", { status: 200 });
    return new Response("{}", { status: 404 });
  });
}

const options = { mode: "schnell", artifact: { id: null, kind: "page" as const } };

async function sendOne(text: string) {
  const hook = renderHook(() => useChat("anna@example.com", options));
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
  act(() => hook.result.current.send(text));
  await waitFor(() => expect(hook.result.current.streaming).toBe(false));
  await waitFor(() => expect(hook.result.current.turns.at(-1)?.done).toBe(true));
  return hook;
}

describe("the chat session", () => {
  beforeEach(() => setUserId("anna@example.com"));

  it.each([
    ["17", 17],
    ["kein-wert", undefined],
  ])(
    "with no sessions on the server and %s stored the first message goes with session %s",
    async (stored, expected) => {
      localStorage.setItem("orvix-demo-session-id", stored);
      const { requests } = server(() => sse(ev("token", { delta: "a" }), done()));
      await sendOne("Hallo");
      const body = requests.find((r) => r.url.endsWith("/chat/stream"))!.body as Record<string, unknown>;
      expect(body.session_id).toBe(expected);
      expect(localStorage.getItem("orvix-demo-session-id")).toBe("7");
    },
  );

  it("a replacing done leaves exactly its answer although characters still wait in the pump", async () => {
    server(() => sse(ev("token", { delta: "x".repeat(500) }), done({ answer: "Endgültig.", replace_content: true })));
    const hook = await sendOne("Hallo");
    await act(async () => {
      await new Promise((r) => setTimeout(r, 100));
    });
    expect(hook.result.current.turns.at(-1)!.content).toBe("Endgültig.");
  });

  it.each([
    ["with the text received", [ev("status", { phase: "generate" }), ev("token", { delta: "Halb" })], "Halb"],
    ["with nothing received", [ev("status", { phase: "generate" })], ""],
  ])(
    "a stream that ends without done is cut off %s, and asking again sends the question once more",
    async (_n, blocks, content) => {
      const { requests } = server(() => sse(...blocks));
      const hook = await sendOne("Hallo");
      expect(hook.result.current.turns.at(-1)).toMatchObject({ content, done: true, status: undefined, cutOff: true });
      act(() => hook.result.current.retry(hook.result.current.turns.at(-1)!.id));
      await waitFor(() => expect(requests.filter((r) => r.url.endsWith("/chat/stream"))).toHaveLength(2));
      expect((requests.at(-1)!.body as Record<string, unknown>).message).toBe("Hallo");
      await waitFor(() => expect(hook.result.current.turns).toHaveLength(4));
    },
  );

  it("a message queued during a stream keeps its own attachments, and a later one keeps its own", async () => {
    let release: () => void = () => {};
    const { requests } = server(
      () =>
        new Response(
          new ReadableStream({
            start(c) {
              release = () => {
                c.enqueue(new TextEncoder().encode(done()));
                c.close();
              };
            },
          }),
          { status: 200 },
        ),
    );
    const hook = renderHook(() => useChat("anna@example.com", options));
    const file = (doc_id: number) => ({ doc_id, filename: `f${doc_id}.pdf`, mime: "application/pdf", size: 1 });
    act(() => hook.result.current.send("erste", [file(1)]));
    await waitFor(() => expect(hook.result.current.streaming).toBe(true));
    act(() => hook.result.current.send("zweite", [file(2)]));
    act(() => hook.result.current.send("dritte"));
    expect(hook.result.current.queue).toEqual(["zweite", "dritte"]);
    for (let n = 1; n <= 3; n++) {
      await waitFor(() => expect(requests.filter((r) => r.url.endsWith("/chat/stream"))).toHaveLength(n));
      act(() => release());
    }
    await waitFor(() => expect(hook.result.current.streaming).toBe(false));
    const sent = requests
      .filter((r) => r.url.endsWith("/chat/stream"))
      .map((r) => (r.body as { attachment_doc_ids: number[] }).attachment_doc_ids);
    expect(sent).toEqual([[1], [2], []]);
    expect(
      hook.result.current.turns.filter((t) => t.role === "user").map((t) => t.attachments?.map((a) => a.doc_id)),
    ).toEqual([[1], [2], undefined]);
  });

  it("a sign-in ended in another window is said in the user's words, not the client's note", async () => {
    server(() => new Response("", { status: 200 }));
    localStorage.setItem("marlix.locale", "de");
    localStorage.removeItem("orvix-user-id");
    const hook = await sendOne("Hallo");
    expect(hook.result.current.turns.at(-1)!.content).toBe(
      "**Connection error:** Du bist nicht mehr angemeldet — bitte melde dich erneut an.",
    );
  });

  it("a connection error keeps the text so far and adds the error", async () => {
    server(
      () =>
        new Response(
          new ReadableStream({
            pulls: 0,
            pull(c) {
              if (this.pulls++ === 0) c.enqueue(new TextEncoder().encode(ev("token", { delta: "Bis hier" })));
              else c.error(new TypeError("network error"));
            },
          } as UnderlyingDefaultSource<Uint8Array> & { pulls: number }),
          { status: 200 },
        ),
    );
    const hook = await sendOne("Hallo");
    expect(hook.result.current.turns.at(-1)!.content).toBe("Bis hier\n\n**Connection error:** network error");
  });

  it("leaving the chat aborts the running request", async () => {
    let signal: AbortSignal | undefined;
    fakeFetch((url, init) => {
      if (url.includes("/history")) return new Response(JSON.stringify({ sessions: [] }), { status: 200 });
      signal = init.signal ?? undefined;
      return new Promise<Response>(() => {});
    });
    const hook = renderHook(() => useChat("anna@example.com", options));
    act(() => hook.result.current.send("Hallo"));
    await waitFor(() => expect(signal).toBeDefined());
    hook.unmount();
    expect(signal!.aborted).toBe(true);
  });
});
