import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setUserId } from "../../src/lib/api/core";
import { ClarifyCard, toggleOption } from "../../src/chat/ClarifyCard";
import { HtmlArtifact } from "../../src/artifacts/HtmlArtifact";
import { formatSize } from "../../src/artifacts/DocumentCard";
import { isOwnReport, looksLikePage, prepareArtifactPage, SIZE_KEY } from "../../src/artifacts/artifactPage";
import { focusedArtifacts } from "../../src/artifacts/focusedArtifacts";
import { publishAndCopy } from "../../src/artifacts/share";
import { TOAST_EVENT } from "../../src/toast/toast";
import { fakeFetch, jsonRes, signIn } from "./helpers";
import { SourceIcon } from "../../src/chat/SourcesPopover";

describe("the clarify card", () => {
  it("closes when a later turn arrives, also while its answer was being phrased", async () => {
    let phrased: (r: Response) => void = () => {};
    fakeFetch((url) => {
      if (url.includes("/chat/phrase-answer")) return new Promise<Response>((r) => (phrased = r));
      return new Response("{}", { status: 200 });
    });
    const answers: unknown[] = [];
    const listen = (e: Event) => answers.push((e as CustomEvent).detail);
    window.addEventListener("marlix:answer", listen);
    const request = { question: "Welches?", options: ["A", "B"], multi_select: false, allow_text: true };
    const view = render(<ClarifyCard request={request} answered={false} sessionId={1} />);
    fireEvent.click(screen.getAllByTestId("clarify-option")[0]);
    fireEvent.click(screen.getByTestId("clarify-send"));
    view.rerender(<ClarifyCard request={request} answered={true} sessionId={1} />);
    await act(async () => phrased(new Response(JSON.stringify({ text: "A" }), { status: 200 })));
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    window.removeEventListener("marlix:answer", listen);
    expect(answers).toEqual([]);
    expect(screen.getByTestId("clarify-send")).toHaveProperty("disabled", true);
    expect(screen.getByText("✓ Beantwortet")).toBeTruthy();
  });

  beforeEach(() => setUserId("anna@example.com"));

  it("single choice: a second option replaces the first, the selected one again clears it", () => {
    expect(toggleOption(["A"], "B", false)).toEqual(["B"]);
    expect(toggleOption(["B"], "B", false)).toEqual([]);
    expect(toggleOption(["A"], "C", true)).toEqual(["A", "C"]);
    render(
      <ClarifyCard
        request={{ question: "Q?", options: ["A", "B"], multi_select: false, allow_text: false }}
        answered={false}
        sessionId={3}
      />,
    );
    fireEvent.click(screen.getByText("B"));
    fireEvent.click(screen.getByText("B"));
    expect(screen.getByTestId("clarify-send")).toHaveProperty("disabled", true);
  });

  it("when the phrase call fails it sends the options in their order and the free text", async () => {
    const { requests } = fakeFetch((url) => new Response("{}", { status: url.includes("phrase") ? 500 : 200 }));
    const answers: string[] = [];
    const onAnswer = (e: Event) => answers.push((e as CustomEvent).detail.text);
    window.addEventListener("marlix:answer", onAnswer);
    render(
      <ClarifyCard
        request={{ question: "Welche?", options: ["A", "B", "C"], multi_select: true, allow_text: true }}
        answered={false}
        sessionId={3}
      />,
    );
    fireEvent.click(screen.getByText("C"));
    fireEvent.click(screen.getByText("A"));
    fireEvent.change(screen.getByTestId("clarify-text"), { target: { value: "  und mehr " } });
    fireEvent.keyDown(screen.getByTestId("clarify-text"), { key: "Enter" });
    await waitFor(() => expect(answers).toEqual(["A; C; und mehr"]));
    window.removeEventListener("marlix:answer", onAnswer);
    expect(screen.getByText("✓ Beantwortet")).toBeTruthy();
    expect(screen.getByTestId("clarify-send").textContent).toBe("Gesendet");
    const stored = requests.find((r) => r.url.includes("/chat/clarify-selected"));
    expect(stored?.body).toEqual({ session_id: "3", question: "Welche?", selected: ["A", "C"], free_text: "und mehr" });
  });

  it("an earlier card is answered and cannot change", () => {
    render(
      <ClarifyCard
        request={{ question: "Q?", options: ["A"], multi_select: false, allow_text: true, selected: ["A"] }}
        answered
        sessionId={3}
      />,
    );
    expect(screen.getByText("✓ Beantwortet")).toBeTruthy();
    expect(screen.getByText("A").closest("button")).toHaveProperty("disabled", true);
  });
});

describe("generated pages", () => {
  it.each([
    ["a page with a body gets both scripts before it", "<html><body><p>x</p></body></html>", 2, true],
    ["a page without a body end gets both appended", "<div id=root></div>", 2, false],
    [
      "a page that carries the runner gets only the reporter",
      "<body><script data-marlix-runner></script></body>",
      1,
      true,
    ],
  ])("%s", (_n, page, added, beforeBody) => {
    const out = prepareArtifactPage(page, 5);
    expect((out.match(/<script/g) ?? []).length - (page.match(/<script/g) ?? []).length).toBe(added);
    expect(out.includes(`"${SIZE_KEY}"`)).toBe(true);
    if (beforeBody) expect(out.trimEnd().endsWith("</body></html>") || out.trimEnd().endsWith("</body>")).toBe(true);
  });

  it.each([
    ["double quotes", '<script type="text/babel">x</script>', '<script type="text/x-marlix-jsx">x</script>'],
    [
      "single quotes and spaces",
      "<script  type = 'text/babel' >y</script>",
      '<script  type="text/x-marlix-jsx" >y</script>',
    ],
    ["no quotes", "<script type=text/babel>z</script>", '<script type="text/x-marlix-jsx">z</script>'],
    [
      "no quotes, more attributes",
      "<script type=TEXT/BABEL data-presets=react>z</script>",
      '<script type="text/x-marlix-jsx" data-presets=react>z</script>',
    ],
    [
      "another type that only begins alike",
      "<script type=text/babelish>z</script>",
      "<script type=text/babelish>z</script>",
    ],
  ])("retypes JSX scripts for the runner: %s", (_n, page, expected) => {
    expect(prepareArtifactPage(page, 1)).toContain(expected);
  });

  it("decides what the side panel shows as a page", () => {
    expect(looksLikePage("a.bin", "application/octet-stream", "  \n<DIV>hi</DIV>")).toBe(true);
    expect(looksLikePage("a.HTML", "", "x")).toBe(true);
    expect(looksLikePage("a.txt", "text/plain", "hallo <div>")).toBe(false);
  });

  it("accepts reports only from its own frame", () => {
    const frame = {} as Window;
    const ev = (source: unknown, data: unknown) => ({ source, data }) as MessageEvent;
    expect(isOwnReport(ev(frame, { key: SIZE_KEY, docId: 5, height: 3 }), 5, frame)).toBe(true);
    expect(isOwnReport(ev(window, { key: SIZE_KEY, docId: 5 }), 5, frame)).toBe(false);
    expect(isOwnReport(ev(frame, { key: SIZE_KEY, docId: 6 }), 5, frame)).toBe(false);
    expect(isOwnReport(ev(frame, { key: "other", docId: 5 }), 5, frame)).toBe(false);
  });

  it.each([
    [2000, "520px"],
    [300, "300px"],
  ])("a page of %i pixels gets a box of %s, and a sandbox without our origin", async (height, box) => {
    setUserId("anna@example.com");
    fakeFetch(() => new Response("<body>x</body>", { status: 200, headers: { "Content-Type": "text/html" } }));
    URL.createObjectURL = vi.fn(() => "blob:page");
    URL.revokeObjectURL = vi.fn();
    render(<HtmlArtifact docId={5} />);
    const frame = (await screen.findByTestId("html-artifact-frame")) as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts allow-popups");
    act(
      () =>
        void window.dispatchEvent(
          new MessageEvent("message", { data: { key: SIZE_KEY, docId: 5, height: 9999 }, source: window }),
        ),
    );
    expect(screen.getByTestId("html-artifact").getAttribute("data-height")).toBe("");
    act(
      () =>
        void window.dispatchEvent(
          new MessageEvent("message", {
            data: { key: SIZE_KEY, docId: 5, height: height - 0.5 },
            source: frame.contentWindow,
          }),
        ),
    );
    expect(screen.getByTestId("html-artifact-box").style.height).toBe(box);
  });

  it("the page runs in the frame page of its own policy, handed over only to that frame once it is ready", async () => {
    setUserId("anna@example.com");
    fakeFetch(() => new Response("<body>x</body>", { status: 200, headers: { "Content-Type": "text/html" } }));
    render(<HtmlArtifact docId={5} />);
    const frame = (await screen.findByTestId("html-artifact-frame")) as HTMLIFrameElement;
    expect(frame.getAttribute("src")).toBe("/artifact-frame.html");
    const handed = vi.spyOn(frame.contentWindow!, "postMessage").mockImplementation(() => {});
    act(
      () =>
        void window.dispatchEvent(
          new MessageEvent("message", { data: { key: "__marlixArtifactFrameReady" }, source: window }),
        ),
    );
    expect(handed).not.toHaveBeenCalled();
    act(
      () =>
        void window.dispatchEvent(
          new MessageEvent("message", { data: { key: "__marlixArtifactFrameReady" }, source: frame.contentWindow }),
        ),
    );
    expect(handed).toHaveBeenCalledTimes(1);
    const [message, target] = handed.mock.calls[0] as unknown as [{ key: string; html: string }, string];
    expect([message.key, target]).toEqual(["__marlixArtifactPage", "*"]);
    expect(message.html).toMatch(/^<body>x<script data-marlix-runner>/);
  });

  it("a document in focus shows only the small button", () => {
    focusedArtifacts.set([9]);
    render(<HtmlArtifact docId={9} />);
    expect(screen.getByTestId("focused-button")).toBeTruthy();
    act(() => focusedArtifacts.set([]));
    expect(screen.queryByTestId("focused-button")).toBeNull();
  });

  it("formats sizes", () => {
    expect([formatSize(512), formatSize(2048), formatSize(1_572_864)]).toEqual(["512 B", "2 KB", "1,5 MB"]);
  });
});

describe("sharing a generated page", () => {
  it.each([
    ["the clipboard takes the link", true, { text: "Seite veröffentlicht — Link kopiert", body: undefined }],
    ["the clipboard refuses", false, { text: "Seite veröffentlicht", body: "https://share.example.com/p/901" }],
  ])("says the link was copied only when it was: %s", async (_name, clipboardOk, toast) => {
    signIn();
    localStorage.setItem("marlix.locale", "de");
    fakeFetch((url) =>
      url.endsWith("/pages/publish") ? jsonRes(200, { url: "https://share.example.com/p/901" }) : jsonRes(404, {}),
    );
    const written: string[] = [];
    const writeText = vi.fn(async (t: string) => {
      if (!clipboardOk) throw new DOMException("Document is not focused.", "NotAllowedError");
      written.push(t);
    });
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const toasts: { text: string; body?: string }[] = [];
    const on = (e: Event) => toasts.push((e as CustomEvent).detail.toast);
    window.addEventListener(TOAST_EVENT, on);
    try {
      expect(await publishAndCopy(901)).toBe("https://share.example.com/p/901");
    } finally {
      window.removeEventListener(TOAST_EVENT, on);
    }
    expect(toasts.map((t) => ({ text: t.text, body: t.body }))).toEqual([toast]);
    expect(written).toEqual(clipboardOk ? ["https://share.example.com/p/901"] : []);
  });
});

describe("a web source's icon", () => {
  it("falls back to the globe when the favicon cannot be loaded", () => {
    const source = {
      number: 1,
      source_kind: "web",
      filename: "",
      permalink: null,
      path: "https://example.org/a",
      score: 0,
      reason: "",
      doc_id: null,
      viewer_url: null,
    };
    const { container } = render(<SourceIcon source={source} />);
    const img = container.querySelector("img");
    expect(img?.getAttribute("src")).toContain("domain=example.org");
    fireEvent.error(img!);
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByTestId("favicon-fallback")).toBeTruthy();
  });
});
