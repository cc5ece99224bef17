import { describe, expect, it } from "vitest";
import { applyStatus } from "../../src/chat/status";
import { TokenPump, pumpStep } from "../../src/chat/tokenPump";
import { artifactFollowUp, doneTurn, withError } from "../../src/chat/useChat";
import { editIntentPattern } from "../../src/chat/editIntent";
import { historyTurn, olderTurns } from "../../src/chat/history";
import type { ChatTurn, StatusExtras } from "../../src/chat/types";

const turn = (over: Partial<ChatTurn> = {}): ChatTurn => ({
  id: "a",
  role: "assistant",
  content: "",
  done: false,
  status: "starting",
  ...over,
});

describe("status events on the running turn", () => {
  it.each<[string, string, StatusExtras | undefined, Partial<ChatTurn>]>([
    ["search with documents", "search", { documents: 1234 }, { status: "search:1234" }],
    ["found with kinds", "found", { sources: 3, kinds: ["outlook", "teams"] }, { status: "found:3:outlook,teams" }],
    ["found without extras ends in a colon", "found", undefined, { status: "found:0:" }],
    ["analysing a named file", "analyzing_file_heavy", { filename: "a.pdf" }, { status: "analyzing_file_heavy:a.pdf" }],
    ["skill run with tools", "skill_run", { tools: ["web_search", "read"] }, { status: "skill_run:web_search,read" }],
    ["skill run with no tools", "skill_run", { tools: [] }, { status: "skill_run" }],
    ["thinking without delta is a plain phase", "thinking", { delta: "" }, { status: "thinking" }],
    ["thinking with delta", "thinking", { delta: "hm" }, { status: "agent_working", thinking: "hm" }],
    [
      "a step",
      "agent_step",
      { tool: "search_documents", detail: "Nordlicht" },
      { status: "agent_working", steps: [{ tool: "search_documents", detail: "Nordlicht" }] },
    ],
    ["a step without tool is a phase", "agent_step", {}, { status: "agent_step" }],
    ["handoff", "agent_needed", undefined, { status: "agent_working", agentHandoff: true }],
  ])("%s", (_n, phase, extras, expected) => {
    expect(applyStatus(turn(), phase, extras)).toEqual(turn(expected));
  });

  it("keeps only the last 2000 characters of the reasoning", () => {
    const t = applyStatus(turn({ thinking: "a".repeat(1999) }), "thinking", { delta: "bc" });
    expect(t.thinking).toHaveLength(2000);
    expect(t.thinking!.endsWith("abc")).toBe(true);
  });
});

describe("the end of a stream", () => {
  const result = { session_id: 7, answer: "Endgültig.", query_log_id: 4, confidence: 1, replace_content: true };
  it("replace_content replaces what streamed; an empty answer does not", () => {
    expect(doneTurn(turn({ content: "vorläufig" }), result)).toEqual(
      turn({ content: "Endgültig.", done: true, status: undefined, queryLogId: 4 }),
    );
    expect(doneTurn(turn({ content: "bleibt" }), { ...result, answer: "" }).content).toBe("bleibt");
    expect(doneTurn(turn({ content: "bleibt" }), { ...result, replace_content: false }).content).toBe("bleibt");
  });

  it("adds an error after the text received so far", () => {
    expect(withError("", "Error", "x")).toBe("**Error:** x");
    expect(withError("Bis hier", "Connection error", "Failed to fetch")).toBe(
      "Bis hier\n\n**Connection error:** Failed to fetch",
    );
  });

  it.each<[string, string, "page" | "sheet" | null, ReturnType<typeof artifactFollowUp>]>([
    ["the last html token opens as a page", "a [html:12] b [html:15]", null, { docId: 15, kind: "page", keep: false }],
    ["html wins over show", "[show:4] [html:9]", "sheet", { docId: 9, kind: "page", keep: false }],
    [
      "show with a sheet in the panel keeps the lineage",
      "neu: [show:4]",
      "sheet",
      { docId: 4, kind: "sheet", keep: true },
    ],
    ["show without a sheet in the panel does nothing", "neu: [show:4]", "page", null],
    ["no tokens", "Text", "sheet", null],
  ])("%s", (_n, answer, panel, expected) => {
    expect(artifactFollowUp(answer, panel)).toEqual(expected);
  });
});

describe("the token pump", () => {
  function pumpWithFrames() {
    const frames: (() => void)[] = [];
    const written: string[] = [];
    const pump = new TokenPump(
      { append: (_id, text) => written.push(text) },
      (cb) => frames.push(cb),
      () => frames.splice(0),
    );
    return { pump, frames, written, tick: () => frames.shift()?.() };
  }

  it("drains two characters a frame from a short backlog and an eighth from a long one", () => {
    expect([pumpStep(1), pumpStep(16), pumpStep(17), pumpStep(800)]).toEqual([2, 2, 3, 100]);
    const { pump, written, tick } = pumpWithFrames();
    pump.push("a", "Hallo");
    tick();
    tick();
    tick();
    expect(written).toEqual(["Ha", "ll", "o"]);
  });

  it("flushes what is pending at once and schedules nothing more", () => {
    const { pump, frames, written, tick } = pumpWithFrames();
    pump.push("a", "x".repeat(100));
    tick();
    pump.flush();
    expect(written.join("")).toHaveLength(100);
    expect(frames).toHaveLength(0);
  });

  it("never splits a character made of two code units", () => {
    const { pump, written, tick } = pumpWithFrames();
    pump.push("a", "😀😀😀");
    tick();
    expect(written).toEqual(["😀😀"]);
  });
});

describe("edit intent", () => {
  it.each([
    ["Mach den Header dunkler", true],
    ["ÄNDERE die Farbe", true],
    ["please add a row", true],
    ["Wie spät ist es?", false],
  ])("%s → %s", (text, expected) => {
    expect(editIntentPattern.test(text)).toBe(expected);
  });
});

describe("history turns", () => {
  it("become chat turns with their stored fields", () => {
    const t = historyTurn({
      id: 5,
      role: "assistant",
      content: "x",
      query_log_id: 9,
      sources: null,
      clarify: { question: "Q", options: [], multi_select: false, allow_text: true, selected: ["A"] },
      created_at: 100,
    });
    expect(t).toMatchObject({
      role: "assistant",
      content: "x",
      done: true,
      turnId: 5,
      queryLogId: 9,
      createdAt: 100_000,
    });
    expect(t.clarify?.selected).toEqual(["A"]);
    expect("sources" in t).toBe(false);
  });

  it("page older turns in twenties before the ones shown", () => {
    const all = Array.from({ length: 45 }, (_, i) => ({ id: i + 1, role: "user", content: String(i + 1) }));
    expect(olderTurns(all, 10).map((t) => t.content)).toEqual(Array.from({ length: 20 }, (_, i) => String(i + 16)));
    expect(olderTurns(all, 30).map((t) => t.content)).toEqual(Array.from({ length: 15 }, (_, i) => String(i + 1)));
    expect(olderTurns(all, 45)).toEqual([]);
  });
});
