// A stream that stalls and a stream the user stops, against a real server on loopback that
// sends its first token and then nothing, holding the connection open as a hung server does.
import { act, renderHook, waitFor } from "@testing-library/react";
import type { Server, ServerResponse } from "node:http";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setServerUrl } from "../../src/lib/api/core";
import { streamChat } from "../../src/chat/streamChat";
import { useChat } from "../../src/chat/useChat";
import { signIn } from "./helpers";

const ev = (name: string, data: unknown) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;

let srv: Server;
let streams: { message: string; res: ServerResponse }[] = [];

beforeEach(async () => {
  const { createServer } = await import("node:http");
  streams = [];
  srv = createServer((req, res) => {
    if (req.url?.startsWith("/history")) {
      res.writeHead(200, { "Content-Type": "application/json" });
      return res.end(JSON.stringify({ sessions: [] }));
    }
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(ev("token", { delta: "Bis hierher" }));
      streams.push({ message: JSON.parse(body).message, res });
    });
  });
  await new Promise<void>((r) => srv.listen(0, "127.0.0.1", () => r()));
  signIn();
  setServerUrl(`http://127.0.0.1:${(srv.address() as { port: number }).port}`);
});

afterEach(async () => {
  srv.closeAllConnections();
  await new Promise((r) => srv.close(r));
});

describe("a stream that stops sending", () => {
  it("ends after the idle limit with the text received and no done", async () => {
    const tokens: string[] = [];
    let finished = false;
    await streamChat("Hallo", null, { onToken: (d) => tokens.push(d), onDone: () => (finished = true) }, undefined, {
      idleMs: 400,
    });
    expect(tokens).toEqual(["Bis hierher"]);
    expect(finished).toBe(false);
    expect(streams).toHaveLength(1);
  }, 10_000);

  it("is stopped by the user: the text stays, the turn offers to ask again and the queue goes on", async () => {
    const hook = renderHook(() =>
      useChat("anna@example.com", { mode: "schnell", artifact: { id: null, kind: "page" } }),
    );
    act(() => hook.result.current.send("Erste Frage"));
    await waitFor(() => expect(hook.result.current.turns.at(-1)?.content).toBe("Bis hierher"));
    act(() => hook.result.current.send("Zweite Frage"));
    expect(hook.result.current.queue).toEqual(["Zweite Frage"]);

    act(() => hook.result.current.stop());
    await waitFor(() => expect(streams.map((s) => s.message)).toEqual(["Erste Frage", "Zweite Frage"]));
    const first = hook.result.current.turns[1];
    expect(first).toMatchObject({
      role: "assistant",
      content: "Bis hierher",
      done: true,
      cutOff: true,
      stopped: true,
      status: undefined,
    });

    // The second answer is stopped as well; asking the first question again sends it once more.
    await waitFor(() => expect(hook.result.current.turns).toHaveLength(4));
    act(() => hook.result.current.stop());
    await waitFor(() => expect(hook.result.current.streaming).toBe(false));
    act(() => hook.result.current.retry(first.id));
    await waitFor(() => expect(streams.map((s) => s.message)).toEqual(["Erste Frage", "Zweite Frage", "Erste Frage"]));
    hook.unmount();
  }, 15_000);
});
