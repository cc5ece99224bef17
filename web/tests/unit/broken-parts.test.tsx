// One message or mail body that fails to draw shows as broken; the chat and the thread go on.
import { render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Chat } from "../../src/chat/useChat";
import type { ChatTurn } from "../../src/chat/types";
import { fakeFetch, jsonRes, signIn } from "./helpers";

// A card and a Markdown renderer that fail on one input each, as a renderer's fault would.
vi.mock("../../src/chat/ClarifyCard", () => ({
  ClarifyCard: ({ request }: { request: { question: string } }) => {
    if (request.question === "kaputt") throw new RangeError("Maximum call stack size exceeded");
    return <p>{request.question}</p>;
  },
}));
vi.mock("react-markdown", async (orig) => {
  const real = (await orig<typeof import("react-markdown")>()).default;
  return {
    default: (props: { children?: string }) => {
      if (props.children?.includes("bricht")) throw new RangeError("Maximum call stack size exceeded");
      return real(props);
    },
  };
});

const { ChatView } = await import("../../src/workspace/ChatView");
const { MailThreadView } = await import("../../src/mail/MailThreadView");
const { I18nProvider } = await import("../../src/i18n/I18nProvider");

const turn = (over: Partial<ChatTurn>): ChatTurn => ({
  id: String(Math.random()),
  role: "assistant",
  content: "",
  done: true,
  ...over,
});

beforeEach(() => {
  localStorage.setItem("marlix.locale", "de");
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("a part that fails", () => {
  it("one chat message shows as broken and the others are drawn", () => {
    const turns = [
      turn({ role: "user", content: "Erste Frage" }),
      turn({ content: "Erste Antwort." }),
      turn({
        content: "Mit Karte.",
        clarify: { question: "kaputt", options: [], multi_select: false, allow_text: true },
      }),
      turn({ role: "user", content: "Dritte Frage" }),
    ];
    const chat = {
      turns,
      hasOlder: false,
      loadingOlder: false,
      loadOlder: async () => {},
      retry: () => {},
      sessionId: 1,
    } as unknown as Chat;
    render(
      <I18nProvider>
        <ChatView
          chat={chat}
          chatShown
          panelOpen={false}
          followSignal={0}
          footer={<textarea data-testid="composer" />}
          onQuote={() => {}}
        />
      </I18nProvider>,
    );
    expect(screen.getAllByTestId("broken-part").map((e) => e.dataset.part)).toEqual(["message"]);
    for (const text of ["Erste Frage", "Erste Antwort.", "Dritte Frage"]) expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByTestId("composer")).toBeTruthy();
  });

  it("one mail body of a thread shows as broken and the next one is drawn", async () => {
    signIn();
    const message = (id: string, body: string) => ({
      graph_id: id,
      subject: "Betreff",
      sender_name: "Tom",
      sender_email: "t@x.de",
      direction: "inbound",
      ts: 1765900000,
      to: ["a@x.de"],
      body,
    });
    fakeFetch((url) =>
      new URL(url).pathname.startsWith("/mails/thread")
        ? jsonRes(200, {
            messages: [message("g-1", "Dieser Text bricht den Renderer."), message("g-2", "Dieser nicht.")],
          })
        : jsonRes(200, {}),
    );
    const item = {
      id: "m1",
      graph_id: "g-2",
      doc_id: null,
      conv_key: "c-1",
      subject: "Betreff",
      source_kind: "outlook",
      ts: 1765900000,
      is_read: true,
    };
    render(
      <I18nProvider>
        <MailThreadView item={item as never} focusedId={null} />
      </I18nProvider>,
    );
    await waitFor(() => expect(screen.getByText("Dieser nicht.")).toBeTruthy());
    expect(screen.getAllByTestId("broken-part").map((e) => e.dataset.part)).toEqual(["mail body"]);
  });
});
