import { I18nProvider } from "../../src/i18n/I18nProvider";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Composer, type ComposerProps } from "../../src/workspace/Composer";
import { typewriterText } from "../../src/workspace/useTypewriter";
import { REST_AFTER_MS } from "../../src/styles/slowMotion";
import { ChatMessage } from "../../src/chat/ChatMessage";
import type { ChatTurn } from "../../src/chat/types";

function composer(over: Partial<ComposerProps> = {}) {
  const props: ComposerProps = {
    input: "Hallo",
    onInput: vi.fn(),
    onSend: vi.fn(),
    onOpenChat: vi.fn(),
    chatShown: true,
    streaming: false,
    mode: "schnell",
    onToggleMode: vi.fn(),
    ...over,
  };
  render(<Composer {...props} />);
  return props;
}

describe("the composer", () => {
  it("Enter sends the trimmed text; Shift+Enter and a composition do not", () => {
    const p = composer({ input: "  Hallo  " });
    const input = screen.getByTestId("chat-input");
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(input, { key: "Enter", isComposing: true });
    expect(p.onSend).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: "Enter" });
    expect(p.onSend).toHaveBeenCalledWith("Hallo");
  });

  it("does not send while an attachment uploads", () => {
    const p = composer({ uploading: true });
    fireEvent.keyDown(screen.getByTestId("chat-input"), { key: "Enter" });
    expect(p.onSend).not.toHaveBeenCalled();
    expect(screen.getByTestId("send")).toHaveProperty("disabled", true);
  });

  it.each<[string, Partial<ComposerProps>, string, boolean]>([
    ["empty in the welcome view opens the chat", { input: "", chatShown: false }, "Verlauf öffnen", false],
    ["empty in the chat view is disabled", { input: "", chatShown: true }, "Senden", true],
    ["text while a stream runs is queued", { streaming: true }, "Einreihen", false],
  ])("send button: %s", (_n, over, label, disabled) => {
    composer(over);
    const send = screen.getByTestId("send");
    expect(send.getAttribute("aria-label")).toBe(label);
    expect(send).toHaveProperty("disabled", disabled);
  });

  it("the welcome view's empty send opens the chat instead of sending", () => {
    const p = composer({ input: "", chatShown: false });
    fireEvent.click(screen.getByTestId("send"));
    expect(p.onOpenChat).toHaveBeenCalled();
    expect(p.onSend).not.toHaveBeenCalled();
  });

  it("the placeholder rests on its first text while the field holds text or the window is in the background", () => {
    vi.useFakeTimers();
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    composer({ input: "" });
    const first = (screen.getByTestId("chat-input") as HTMLTextAreaElement).placeholder;
    expect(first.length).toBeGreaterThan(3);
    act(() => void vi.advanceTimersByTime(5000));
    expect((screen.getByTestId("chat-input") as HTMLTextAreaElement).placeholder).toBe(first);
    cleanup();
    focus.mockReturnValue(true);
    composer({ input: "Text" });
    act(() => void vi.advanceTimersByTime(5000));
    expect((screen.getByTestId("chat-input") as HTMLTextAreaElement).placeholder).toBe(first);
  });

  it("the placeholder rests on its first text after a while without input and types again at the next key", () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date", "performance"] });
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    fireEvent.keyDown(window, { key: "Shift" });
    composer({ input: "" });
    const field = screen.getByTestId("chat-input") as HTMLTextAreaElement;
    const first = field.placeholder;
    const seen = new Set<string>();
    const watch = (ms: number) => {
      for (let t = 0; t < ms; t += 500) {
        act(() => void vi.advanceTimersByTime(500));
        seen.add(field.placeholder);
      }
    };
    watch(4000);
    expect(seen.size).toBeGreaterThan(1);
    watch(REST_AFTER_MS);
    expect(field.placeholder).toBe(first);
    seen.clear();
    watch(20_000);
    expect([...seen]).toEqual([first]);
    fireEvent.keyDown(window, { key: "a" });
    watch(4000);
    expect(seen.size).toBeGreaterThan(1);
  });

  it.each([
    [0, "Abc"],
    [1899, "Abc"],
    [1900, "Ab"],
    [1900 + 26, "A"],
    [1900 + 3 * 26, ""],
    [1900 + 3 * 26 + 360, "D"],
    [1900 + 3 * 26 + 360 + 66, "De"],
    [1900 + 3 * 26 + 360 + 2 * 66, "De"],
    [1900 + 3 * 26 + 360 + 2 * 66 + 1899, "De"],
    [1900 + 3 * 26 + 360 + 2 * 66 + 1900, "D"],
    [2 * 1900 + 5 * 26 + 2 * 360 + 5 * 66, "Abc"],
  ])("the typing placeholder at %i ms reads %s", (ms, text) => {
    expect(typewriterText(["Abc", "De"], ms)).toBe(text);
  });

  it("the mode toggle names the other mode", () => {
    composer({ mode: "gruendlich" });
    expect(screen.getByTestId("mode-toggle").getAttribute("aria-label")).toBe("Modus: Gründlich — klicken für Schnell");
  });

  it.each([
    ["schnell", "Quick", "Mode: Quick — click for Thorough"],
    ["gruendlich", "Thorough", "Mode: Thorough — click for Quick"],
  ] as const)("in English the mode %s reads %s", (mode, name, label) => {
    localStorage.setItem("marlix.locale", "en");
    render(
      <I18nProvider>
        <Composer
          input=""
          onInput={vi.fn()}
          onSend={vi.fn()}
          onOpenChat={vi.fn()}
          chatShown
          streaming={false}
          mode={mode}
          onToggleMode={vi.fn()}
        />
      </I18nProvider>,
    );
    const toggle = screen.getByTestId("mode-toggle");
    expect([toggle.textContent, toggle.getAttribute("aria-label")]).toEqual([name, label]);
    expect(toggle.getAttribute("title")).not.toMatch(/Schnell|Gründlich|Suche/);
  });
});

const assistant = (over: Partial<ChatTurn>): ChatTurn => ({
  id: "a",
  role: "assistant",
  content: "",
  done: false,
  createdAt: 0,
  ...over,
});

describe("an assistant turn", () => {
  it.each<[string, Partial<ChatTurn>, string[], string[]]>([
    ["a status shows the status line", { status: "starting" }, ["status-line"], ["step-list", "copy-answer"]],
    [
      "steps show the step list",
      { status: "agent_working", steps: [{ tool: "web_search", detail: "x" }] },
      ["step-list"],
      ["status-line"],
    ],
    ["an image being made shows the dot wave", { status: "skill_run:generate_image" }, ["dot-wave"], ["status-line"]],
    [
      "text with a phase adds a muted status line",
      { content: "Teil", status: "generate" },
      ["status-line"],
      ["copy-answer"],
    ],
    ["while the agent works the text stands alone", { content: "Teil", status: "agent_working" }, [], ["status-line"]],
    [
      "done: the cards and the copy button",
      {
        content: "Fertig",
        done: true,
        mailDraft: { to: [], cc: [], subject: "", body: "" },
        clarify: { question: "Q", options: ["A"], multi_select: false, allow_text: false },
      },
      ["mail-draft-card", "clarify-card", "copy-answer"],
      ["status-line"],
    ],
    [
      "cards wait for the end",
      { content: "x", mailDraft: { to: [], cc: [], subject: "", body: "" } },
      [],
      ["mail-draft-card"],
    ],
  ])("%s", (_n, over, shown, hidden) => {
    render(<ChatMessage turn={assistant(over)} isLast sessionId={null} />);
    for (const id of shown) expect(screen.queryAllByTestId(id).length, id).toBeGreaterThan(0);
    for (const id of hidden) expect(screen.queryByTestId(id), id).toBeNull();
  });

  it("a user turn under 80 characters without a break is a pill", () => {
    render(
      <ChatMessage turn={{ id: "u", role: "user", content: "kurz", done: true }} isLast={false} sessionId={null} />,
    );
    expect(screen.getByTestId("user-bubble").className).toContain("rounded-full");
  });
});
