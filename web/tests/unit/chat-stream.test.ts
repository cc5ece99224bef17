import { beforeEach, describe, expect, it } from "vitest";
import { setUserId } from "../../src/lib/api/core";
import {
  chatRequestBody,
  dispatchStreamEvent,
  EventStreamSplitter,
  MAINTENANCE_ERROR,
  streamChat,
} from "../../src/chat/streamChat";
import type { StreamHandlers } from "../../src/chat/types";
import { fakeFetch } from "./helpers";

/** Every handler call, in order, as [name, ...arguments]. */
function recorder() {
  const calls: unknown[][] = [];
  const names = [
    "onStatus",
    "onToken",
    "onSources",
    "onWidget",
    "onMailDraft",
    "onCalendarDraft",
    "onClarify",
    "onDone",
    "onError",
  ] as const;
  const h = Object.fromEntries(names.map((n) => [n, (...a: unknown[]) => calls.push([n, ...a])])) as StreamHandlers;
  return { h, calls };
}

/** Runs chunks of bytes through the decoder and splitter as the stream reader does. */
function parse(chunks: (string | Uint8Array)[]) {
  const { h, calls } = recorder();
  const splitter = new EventStreamSplitter();
  const decoder = new TextDecoder();
  for (const c of chunks) {
    const bytes = typeof c === "string" ? new TextEncoder().encode(c) : c;
    for (const ev of splitter.push(decoder.decode(bytes, { stream: true }))) dispatchStreamEvent(ev, h);
  }
  return calls;
}

const umlaut = new TextEncoder().encode('event: token\ndata: {"delta":"Grüße"}\n\n');
const splitAt = umlaut.indexOf(0xc3) + 1; // inside the two bytes of "ü"

describe("the chat event stream", () => {
  it.each<[string, (string | Uint8Array)[], unknown[][]]>([
    ["one token", ['event: token\ndata: {"delta":"Hallo"}\n\n'], [["onToken", "Hallo"]]],
    [
      "data split over two lines is joined without a gap",
      ['event: token\ndata: {"delta":\ndata: "Wort"}\n\n'],
      [["onToken", "Wort"]],
    ],
    ["a block split across chunks", ["event: tok", 'en\ndata: {"delta":"a"}', "\n", "\n"], [["onToken", "a"]]],
    ["a character split across chunks", [umlaut.slice(0, splitAt), umlaut.slice(splitAt)], [["onToken", "Grüße"]]],
    ["an event line without data is dropped", ["event: token\n\n"], []],
    ["[DONE] is not JSON and is dropped", ["data: [DONE]\n\n"], []],
    ["unnamed and unknown events are ignored", ['data: {"delta":"x"}\n\nevent: nope\ndata: {"a":1}\n\n'], []],
    ["carriage-return framing yields nothing", ['event: token\r\ndata: {"delta":"x"}\r\n\r\n'], []],
    [
      "the tail without a blank line is dropped",
      ['event: token\ndata: {"delta":"a"}\n\nevent: token\ndata: {"delta":"b"}\n'],
      [["onToken", "a"]],
    ],
    ["token without delta", ["event: token\ndata: {}\n\n"], [["onToken", ""]]],
    [
      "status with extras of the right types only",
      [
        'event: status\ndata: {"phase":"found","sources":3,"kinds":["outlook","teams"],"tools":["a",2],"documents":"x"}\n\n',
      ],
      [["onStatus", "found", { tools: ["a"], sources: 3, kinds: ["outlook", "teams"] }]],
    ],
    ["status without extras and without phase", ["event: status\ndata: {}\n\n"], [["onStatus", "", undefined]]],
    ["error without text", ["event: error\ndata: {}\n\n"], [["onError", "unknown error"]]],
    [
      "done with its defaults",
      ['event: done\ndata: {"query_log_id":4,"confidence":0.5}\n\n'],
      [["onDone", { session_id: null, answer: "", query_log_id: 4, confidence: 0.5, replace_content: false }]],
    ],
    [
      "sources: number, else index, else position; document_id; missing addresses are null",
      ['event: sources\ndata: {"sources":[{"number":4,"doc_id":9},{"index":7,"document_id":3},{"filename":"c"}]}\n\n'],
      [
        [
          "onSources",
          [
            {
              number: 4,
              source_kind: "",
              filename: "",
              permalink: null,
              path: "",
              score: 0,
              reason: "",
              doc_id: 9,
              viewer_url: null,
            },
            {
              number: 7,
              source_kind: "",
              filename: "",
              permalink: null,
              path: "",
              score: 0,
              reason: "",
              doc_id: 3,
              viewer_url: null,
            },
            {
              number: 3,
              source_kind: "",
              filename: "c",
              permalink: null,
              path: "",
              score: 0,
              reason: "",
              doc_id: null,
              viewer_url: null,
            },
          ],
        ],
      ],
    ],
    [
      "clarify allows text unless told otherwise",
      ['event: clarify\ndata: {"question":"Q?"}\n\n'],
      [["onClarify", { question: "Q?", options: [], multi_select: false, allow_text: true }]],
    ],
    [
      "mail draft defaults",
      ['event: mail_draft\ndata: {"to":["a@b.c"]}\n\n'],
      [["onMailDraft", { to: ["a@b.c"], cc: [], subject: "", body: "" }]],
    ],
    [
      "calendar draft drops empty notes",
      ['event: calendar_draft\ndata: {"title":"T","start":"2026-12-17T10:00","notes":"","online":1}\n\n'],
      [["onCalendarDraft", { title: "T", start: "2026-12-17T10:00", end: "", attendees: [], online: true }]],
    ],
    [
      "widget items default to a list",
      ['event: widget\ndata: {"kind":"mails"}\n\n'],
      [["onWidget", { kind: "mails", items: [], count_total: undefined, truncated_to: undefined }]],
    ],
    [
      "events after done and error still arrive",
      ['event: error\ndata: {"error":"x"}\n\nevent: token\ndata: {"delta":"y"}\n\n'],
      [
        ["onError", "x"],
        ["onToken", "y"],
      ],
    ],
  ])("%s", (_name, chunks, expected) => {
    expect(parse(chunks)).toEqual(expected);
  });
});

describe("the chat request", () => {
  beforeEach(() => setUserId("anna@example.com"));

  it("sends its keys in order, leaving out what is absent", () => {
    expect(Object.keys(chatRequestBody("m", null, { model: "x", mode: "schnell" }))).toEqual([
      "message",
      "use_history",
      "use_web",
      "attachment_doc_ids",
      "model",
      "mode",
    ]);
    expect(
      chatRequestBody("m", 17, {
        model: "x",
        mode: "gruendlich",
        focusedDocId: 5,
        attachmentDocIds: [3],
        useWeb: true,
      }),
    ).toEqual({
      message: "m",
      session_id: 17,
      use_history: true,
      use_web: true,
      attachment_doc_ids: [3],
      model: "x",
      focused_doc_id: 5,
      mode: "gruendlich",
    });
  });

  it.each([
    [502, [["onError", MAINTENANCE_ERROR]]],
    [503, [["onError", MAINTENANCE_ERROR]]],
    [500, [["onError", "HTTP 500: " + "x".repeat(200)]]],
  ])("answers status %i", async (status, expected) => {
    fakeFetch(() => new Response("x".repeat(300), { status }));
    const { h, calls } = recorder();
    await streamChat("hi", null, h);
    expect(calls).toEqual(expected);
  });

  it("reads the body to its end and posts to the stream address", async () => {
    const { requests } = fakeFetch(
      () =>
        new Response(
          new ReadableStream({
            start(c) {
              c.enqueue(new TextEncoder().encode('event: token\ndata: {"delta":"a"}\n'));
              c.enqueue(
                new TextEncoder().encode(
                  '\nevent: done\ndata: {"session_id":3,"answer":"a","query_log_id":1,"confidence":1}\n\n',
                ),
              );
              c.close();
            },
          }),
          { status: 200 },
        ),
    );
    const { h, calls } = recorder();
    await streamChat("hi", 3, h, undefined, { model: "m", mode: "schnell" });
    expect(calls.map((c) => c[0])).toEqual(["onToken", "onDone"]);
    expect(requests[0].url).toBe("https://kb.test/chat/stream");
    expect(requests[0].headers["Content-Type"]).toBe("application/json");
  });
});
