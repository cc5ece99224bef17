// Older turns of a restored session stay reachable however many turns are sent after the restore.
import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { setUserId } from "../../src/lib/api/core";
import { useChat } from "../../src/chat/useChat";
import { fakeFetch, jsonRes } from "./helpers";

const ev = (name: string, data: unknown) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;

/** A session of 24 stored turns; every sent question and its answer are added to it. */
function server() {
  const turns = Array.from({ length: 24 }, (_, i) => ({
    id: i + 1,
    role: i % 2 ? "assistant" : "user",
    content: `alt ${i + 1}`,
  }));
  fakeFetch((url, init) => {
    const p = new URL(url).pathname;
    if (p === "/history") return jsonRes(200, { sessions: [{ id: 7 }] });
    if (p === "/history/7") return jsonRes(200, { turns });
    if (p === "/chat/stream") {
      const q = JSON.parse(String(init.body)).message;
      turns.push(
        { id: turns.length + 1, role: "user", content: q },
        { id: turns.length + 2, role: "assistant", content: "ok" },
      );
      const body =
        ev("token", { delta: "ok" }) +
        ev("done", { session_id: 7, answer: "ok", query_log_id: 1, confidence: 1, replace_content: false });
      return new Response(body, { status: 200 });
    }
    return jsonRes(404, {});
  });
}

describe("older turns", () => {
  beforeEach(() => setUserId("anna@example.com"));

  it("stay reachable after sending, and a load brings the ones before the shown, once each", async () => {
    server();
    const hook = renderHook(() =>
      useChat("anna@example.com", { mode: "schnell", artifact: { id: null, kind: "page" } }),
    );
    await waitFor(() => expect(hook.result.current.turns).toHaveLength(10));
    expect(hook.result.current.hasOlder).toBe(true);
    for (const q of ["eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben"]) {
      act(() => hook.result.current.send(q));
      await waitFor(() => expect(hook.result.current.streaming).toBe(false));
      await waitFor(() => expect(hook.result.current.turns.at(-1)?.done).toBe(true));
    }
    expect(hook.result.current.turns).toHaveLength(24);
    expect(hook.result.current.hasOlder).toBe(true);
    await act(async () => void (await hook.result.current.loadOlder()));
    const contents = hook.result.current.turns.map((t) => t.content);
    expect(contents.slice(0, 14)).toEqual(Array.from({ length: 14 }, (_, i) => `alt ${i + 1}`));
    expect(new Set(contents.filter((c) => c.startsWith("alt"))).size).toBe(24);
    expect(hook.result.current.hasOlder).toBe(false);
  });
});
