// Text from outside (mail bodies, answers, stored turns) that tries to freeze, blank or rewrite the
// page. The scanning cases hand over some hundred kilobytes: a pattern that rescans what it read
// needs minutes on them (far beyond the test's time limit), a linear scan a few milliseconds.
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";

// How much plain-body text went to the Markdown renderer.
const parsed = vi.hoisted(() => ({ chars: 0 }));
vi.mock("../../src/mail/quotes", async (orig) => {
  const m = await orig<typeof import("../../src/mail/quotes")>();
  return {
    ...m,
    hardBreaks: (t: string) => {
      parsed.chars += t.length;
      return m.hardBreaks(t);
    },
  };
});
import ReactMarkdown from "react-markdown";
import rehypeRaw from "rehype-raw";
import remarkGfm from "remark-gfm";
import { AnswerContent, answerComponents } from "../../src/chat/AnswerContent";
import { answerBlocks } from "../../src/chat/answerBlocks";
import {
  copyText,
  plainSnippet,
  prepareAnswerText,
  removeCitations,
  spaceListStarts,
  viewerLinks,
} from "../../src/chat/answerText";
import { lastTokenDoc, splitArtifactTokens, stripArtifactTokens } from "../../src/chat/artifactTokens";
import { ChatMessage } from "../../src/chat/ChatMessage";
import { splitCode } from "../../src/chat/codeSpans";
import { answerUrlTransform, rehypePurify } from "../../src/chat/sanitize";
import { historyTurn, olderTurns } from "../../src/chat/history";
import { I18nProvider } from "../../src/i18n/I18nProvider";
import { ErrorBoundary } from "../../src/lib/ErrorBoundary";
import { boundNesting, MAX_LIST_INDENT, MAX_NESTING } from "../../src/lib/markdownBounds";
import { PlainMailBody, plainHasRemoteImage } from "../../src/mail/MailBody";
import { PLAIN_SHOWN_STEP } from "../../src/mail/MoreText";
import { splitPlainQuote, stripCid, tidyPlain } from "../../src/mail/quotes";
import { cleanSnippet } from "../../src/mail/text";

const big = (unit: string, size = 600_000) => unit.repeat(Math.ceil(size / unit.length));

describe("outside text is scanned in linear time", () => {
  it.each<[string, () => unknown, unknown]>([
    ["cid images opened and never closed", () => stripCid(big("![")).length, big("![").length],
    ["cid parentheses never closed", () => stripCid(big("(cid:")).length, big("(cid:").length],
    ["cid brackets never closed", () => stripCid(big("[cid:")).length, big("[cid:").length],
    ["a line of blanks before a last character", () => tidyPlain(big(" ") + "x"), "x"],
    ["a plain body of blank lines and blanks", () => splitPlainQuote(big(" \t\n")).main, ""],
    ["list snippet of images never closed", () => cleanSnippet(big("![")).length > 0, true],
    ["list snippet of cid references never closed", () => cleanSnippet(big("[cid:")).length > 0, true],
    ["remote-image check on images never closed", () => plainHasRemoteImage(big("![")), false],
    ["remote-image check on nested brackets", () => plainHasRemoteImage(big("![a[") + "]](https://t/x.gif)"), true],
    ["answer: blanks without a citation", () => prepareAnswerText(big(" ") + "x").endsWith("x"), true],
    ["answer: citations in one long word", () => removeCitations(big("a[1]")), big("a", 150_000)],
    ["answer: viewer tokens never closed", () => viewerLinks(big("[[VIEWER:1|")).length, big("[[VIEWER:1|").length],
    ["copy: brackets never closed", () => copyText(big("[")).length, 600_000],
    ["snippet: brackets never closed", () => plainSnippet(big("[")).length, 600_000],
    [
      "code spans of ever longer unclosed runs",
      () => splitCode(Array.from({ length: 700 }, (_, i) => "`".repeat(i + 1)).join(" x ")).length,
      1,
    ],
  ])("%s", (_name, run, expected) => {
    expect(run()).toEqual(expected);
  });

  it("keeps what the patterns found before", () => {
    expect(stripCid("a ![x](cid:1) b [cid:2] c (cid:3) d")).toBe("a  b  c  d");
    expect(plainHasRemoteImage("![Logo [neu]](https://t/l.png)")).toBe(true);
    expect(plainHasRemoteImage("[Seite](https://t/) und ![lokal](cid:x)")).toBe(false);
    expect(plainHasRemoteImage("![a]\n(https://t/x.png)")).toBe(false);
    expect(tidyPlain("Hallo \t\n------\nGruß  ")).toBe("Hallo\nGruß");
    expect(viewerLinks("[[VIEWER:42|Bericht [Q3]]] und [[VIEWER:7]]")).toBe(
      "[Bericht Q3](viewer:42)] und [Volltext öffnen](viewer:7)",
    );
  });
});

describe("nesting from outside is bounded", () => {
  it.each([
    ["block quotes", ">".repeat(15_000) + " tief", ">".repeat(MAX_NESTING) + "tief"],
    ["spaced block quotes", "> ".repeat(15_000) + "tief", "> ".repeat(MAX_NESTING) + "tief"],
    ["list items", "- ".repeat(15_000) + "tief", "- ".repeat(MAX_NESTING) + "tief"],
    ["ordinals and quotes", "1. > ".repeat(8_000) + "tief", "1. > ".repeat(MAX_NESTING / 2) + "tief"],
    ["a shallow quote stays", "> > zitiert\n- Punkt", "> > zitiert\n- Punkt"],
    // Nested by indentation, line after line: the deepest items stand at the deepest kept level.
    [
      "list items nested by indentation",
      Array.from({ length: 300 }, (_, i) => " ".repeat(2 * i) + "- p").join("\n"),
      Array.from({ length: 300 }, (_, i) => " ".repeat(Math.min(2 * i, MAX_LIST_INDENT)) + "- p").join("\n"),
    ],
    [
      "ordinals nested by tabs",
      Array.from({ length: 40 }, (_, i) => "\t".repeat(i) + "1. p").join("\n"),
      Array.from(
        { length: 40 },
        (_, i) => (4 * i > MAX_LIST_INDENT ? " ".repeat(MAX_LIST_INDENT) : "\t".repeat(i)) + "1. p",
      ).join("\n"),
    ],
    ["deeply indented text that is no list item stays", " ".repeat(200) + "code", " ".repeat(200) + "code"],
    // A paragraph flooded with brackets is shown as written, in a block read in one pass.
    [
      "a run of closing brackets",
      "a\n\nx" + "]".repeat(300) + "\n\nb",
      "a\n\n~~~\nx" + "]".repeat(300) + "\n~~~\n\n\nb",
    ],
    ["bracket pairs", "[x]".repeat(200), "~~~\n" + "[x]".repeat(200) + "\n~~~\n"],
    ["a flood holding tildes", "~~~~ " + "[".repeat(300), "~~~~~\n~~~~ " + "[".repeat(300) + "\n~~~~~\n"],
    ["a paragraph of ordinary links stays", "[a](https://x.de) ".repeat(60), "[a](https://x.de) ".repeat(60)],
  ])("%s", (_name, text, bounded) => {
    expect(boundNesting(text)).toBe(bounded);
  });

  const depth = (el: Element) => {
    let deepest = 0;
    for (const q of el.querySelectorAll("blockquote")) {
      let n = 0;
      for (let p: Element | null = q; p; p = p.parentElement) if (p.tagName === "BLOCKQUOTE") n++;
      deepest = Math.max(deepest, n);
    }
    return deepest;
  };

  it.each([
    ["a plain mail body", (text: string) => <PlainMailBody text={text} />],
    ["an answer", (text: string) => <AnswerContent content={text} />],
  ])("%s of 15 000 nested quotes is drawn, cut to the bound", (_name, draw) => {
    const { container } = render(<I18nProvider>{draw("Vorne\n\n" + ">".repeat(15_000) + " ganz tief")}</I18nProvider>);
    expect(container.textContent).toContain("ganz tief");
    expect(depth(container)).toBe(MAX_NESTING);
  });
});

describe("a long plain body is drawn in steps", () => {
  it("shows the first part and the rest on request", () => {
    const line = "Eine Zeile eines sehr langen Newsletters.\n";
    const text = line.repeat(Math.ceil((PLAIN_SHOWN_STEP * 2.5) / line.length)) + "Das Ende.";
    const { container } = render(
      <I18nProvider>
        <PlainMailBody text={text} />
      </I18nProvider>,
    );
    const shown = () => container.querySelector(".mail-plain")!.textContent!.length;
    expect(shown()).toBeLessThan(PLAIN_SHOWN_STEP + 200);
    expect(container.textContent).not.toContain("Das Ende.");
    parsed.chars = 0;
    fireEvent.click(screen.getByTestId("mail-more"));
    fireEvent.click(screen.getByTestId("mail-more"));
    expect(container.textContent).toContain("Das Ende.");
    expect(screen.queryByTestId("mail-more")).toBeNull();
    // Each further part is parsed once; the parts before it are not parsed again.
    expect(parsed.chars).toBeLessThanOrEqual(text.length - PLAIN_SHOWN_STEP + 200);
  });
});

describe("a part that fails to draw", () => {
  function Fails({ when }: { when: boolean }) {
    if (when) throw new Error("kaputt");
    return <p>heil</p>;
  }

  it("shows as broken while its neighbours keep working, and draws again on new content", () => {
    function Page() {
      const [broken, setBroken] = useState(true);
      return (
        <>
          <ErrorBoundary scope="item" name="first" retryKey={broken}>
            <Fails when={broken} />
          </ErrorBoundary>
          <ErrorBoundary scope="item" name="second">
            <Fails when={false} />
          </ErrorBoundary>
          <button onClick={() => setBroken(false)}>reparieren</button>
        </>
      );
    }
    const errors = console.error;
    console.error = () => {};
    localStorage.setItem("marlix.locale", "de");
    try {
      render(
        <I18nProvider>
          <Page />
        </I18nProvider>,
      );
    } finally {
      console.error = errors;
    }
    expect(screen.getByTestId("broken-part").getAttribute("data-part")).toBe("first");
    expect(screen.getByTestId("broken-part").textContent).toContain("Dieser Teil lässt sich nicht anzeigen.");
    expect(screen.getAllByText("heil")).toHaveLength(1);
    fireEvent.click(screen.getByText("reparieren"));
    expect(screen.queryByTestId("broken-part")).toBeNull();
    expect(screen.getAllByText("heil")).toHaveLength(2);
  });
});

describe("stored turns are checked against their shapes", () => {
  it.each<[string, Record<string, unknown>, string[], (t: ReturnType<typeof historyTurn>) => unknown, unknown]>([
    [
      "a clarify card with only its question",
      { clarify: { question: "Welche?" } },
      ["clarify"],
      (t) => t.clarify,
      undefined,
    ],
    [
      "a clarify card with options of another type",
      { clarify: { question: "Welche?", options: [1, 2] } },
      ["clarify"],
      (t) => t.clarify,
      undefined,
    ],
    [
      "a clarify card with its stored choice",
      { clarify: { question: "Welche?", options: ["A", "B"], selected: ["B"] } },
      [],
      (t) => t.clarify?.selected,
      ["B"],
    ],
    [
      "a mail draft with a number as body",
      { mail_draft: { to: ["a@x.de"], subject: "Hi", body: 5 } },
      ["mail_draft"],
      (t) => t.mailDraft,
      undefined,
    ],
    [
      "a mail draft without copies",
      { mail_draft: { to: ["a@x.de"], subject: "Hi", body: "Text" } },
      [],
      (t) => t.mailDraft?.cc,
      [],
    ],
    [
      "a calendar draft without its times",
      { calendar_draft: { title: "Treffen" } },
      ["calendar_draft"],
      (t) => t.calendarDraft,
      undefined,
    ],
    [
      "attachments with one broken entry",
      { attachments: [{ doc_id: 3, filename: "a.pdf", mime: "application/pdf", size: 9 }, "x"] },
      ["attachments"],
      (t) => t.attachments?.length,
      1,
    ],
    ["content that is no text", { content: { text: "x" } }, ["content"], (t) => t.content, ""],
  ])("%s", (_name, stored, damaged, pick, value) => {
    const turn = historyTurn({ role: "assistant", content: "Antwort", ...stored });
    expect(turn.damaged ?? []).toEqual(damaged);
    expect(pick(turn)).toEqual(value);
  });

  it("a list entry that is no object becomes a broken turn", () => {
    const stored: unknown[] = [null, "x", { role: "user", content: "Hallo" }, { role: "assistant", content: "a" }];
    const turns = olderTurns(stored as Record<string, unknown>[], 1);
    expect(turns.map((t) => t.damaged ?? [])).toEqual([["content"], ["content"], []]);
  });

  it("a broken stored card shows as broken and the turn's answer still shows", () => {
    const turn = historyTurn({ role: "assistant", content: "Die Antwort.", clarify: { question: "Welche?" } });
    render(
      <I18nProvider>
        <ChatMessage turn={turn} isLast sessionId={1} />
      </I18nProvider>,
    );
    expect(screen.getByText("Die Antwort.")).toBeTruthy();
    expect(screen.getByTestId("turn-damaged")).toBeTruthy();
    expect(screen.queryByTestId("clarify-card")).toBeNull();
  });
});

describe("code stays code", () => {
  const listCode = [
    "1. Schritt eins:",
    "",
    "    ```",
    "    - kein Punkt",
    "    a[0] = [html:15]",
    "",
    "",
    "",
    "    ```",
    "2. Schritt zwei [2]",
  ].join("\n");

  it.each<[string, string, string]>([
    ["a token in a fenced block", "Vorher\n```\n[html:15]\n```\nNachher", "Vorher\n```\n[html:15]\n```\nNachher"],
    ["a token in an inline span", "Nimm `[show:3]` so", "Nimm `[show:3]` so"],
    ["a token in an indented block", "Code:\n\n    [image:4]\n\nText", "Code:\n\n    [image:4]\n\nText"],
  ])("%s places nothing", (_name, answer, text) => {
    expect(splitArtifactTokens(answer)).toEqual([{ text }]);
    expect(stripArtifactTokens(answer)).toBe(answer);
  });

  it("the side panel opens for tokens outside code only", () => {
    expect(lastTokenDoc("[html:1]\n```\n[html:15]\n```", "html")).toBe(1);
    expect(lastTokenDoc("```\n[html:15]\n```", "html")).toBeNull();
  });

  it("a fenced block in a list item is left as written", () => {
    const out = prepareAnswerText(listCode);
    expect(out).toContain(["    ```", "    - kein Punkt", "    a[0] = [html:15]", "", "", "", "    ```"].join("\n"));
    expect(out).toContain("2. Schritt zwei");
    expect(out).not.toContain("[2]");
    expect(spaceListStarts("    ```\n    Satz\n    - x\n    ```")).toBe("    ```\n    Satz\n    - x\n    ```");
  });

  it("an indented block keeps its citations", () => {
    expect(prepareAnswerText("Beispiel:\n\n    x = a[0] + b[12]\n\nText [3]")).toBe(
      "Beispiel:\n\n    x = a[0] + b[12]\n\nText",
    );
  });

  it("a list item's own paragraph is no code", () => {
    expect(prepareAnswerText("- Punkt\n\n    mehr dazu [4]")).toBe("- Punkt\n\n    mehr dazu");
  });

  it("the copy button copies code as written", () => {
    const answer = "Siehe [1](source:1).\n\n\n\n```\nzeile\n\n\n\nzeile [2](source:2)\n```";
    expect(copyText(answer)).toBe("Siehe 1.\n\n```\nzeile\n\n\n\nzeile [2](source:2)\n```");
    expect(copyText(listCode)).toContain("    a[0] = [html:15]\n\n\n\n    ```");
  });

  it("an answer with a token inside code draws the code, not the artifact", () => {
    const { container } = render(<AnswerContent content={"Vorher\n\n```\n[html:15]\n```\n\nNachher **fett**"} />);
    expect(container.querySelector("pre code")!.textContent).toBe("[html:15]\n");
    expect(container.querySelector("strong")!.textContent).toBe("fett");
    expect(container.querySelector("[data-testid=html-artifact], iframe")).toBeNull();
  });
});

describe("citation removal keeps the text around it", () => {
  it.each([
    ["a heading and the next line", "## Titel\n[1] Erster Satz", "## Titel\n Erster Satz"],
    ["a citation after a word", "Umsatz stieg [2]. Weiter", "Umsatz stieg. Weiter"],
    ["several in a row", "Umsatz [1][2][3] stieg", "Umsatz stieg"],
    [
      "a full reference link",
      "Siehe [Bericht][3].\n\n[3]: https://x.de/b",
      "Siehe [Bericht][3].\n\n[3]: https://x.de/b",
    ],
    ["a shortcut reference link", "Siehe [3].\n\n[3]: https://x.de/b", "Siehe [3].\n\n[3]: https://x.de/b"],
    [
      "a web address",
      "Unter https://x.de/liste?a[3]=1 und www.x.de/a[2] steht es [4].",
      "Unter https://x.de/liste?a[3]=1 und www.x.de/a[2] steht es.",
    ],
    ["a link address", "[Liste](https://x.de/a[3]) [5]", "[Liste](https://x.de/a[3])"],
    ["four digits", "Jahr [2026]", "Jahr [2026]"],
    ["a source link", "Text [7](source:7)", "Text [7](source:7)"],
  ])("%s", (_name, text, out) => {
    expect(removeCitations(text)).toBe(out);
  });

  it("a heading stays a heading in the drawn answer", () => {
    const { container } = render(<AnswerContent content={"## Titel\n[1] Erster Satz"} />);
    expect(container.querySelector("h2")!.textContent).toBe("Titel");
    expect(container.querySelector("p")!.textContent).toBe("Erster Satz");
  });
});

describe("a streaming answer is parsed block by block", () => {
  /** Line breaks between two elements: white space that draws nothing. */
  const BETWEEN_BLOCKS = />\n+</g;
  const whole = (text: string) =>
    render(
      <div className="markdown relative overflow-x-auto [contain:paint]">
        <ReactMarkdown
          remarkPlugins={[remarkGfm]}
          rehypePlugins={[rehypeRaw, rehypePurify]}
          urlTransform={answerUrlTransform}
          components={answerComponents(undefined)}
        >
          {prepareAnswerText(text)}
        </ReactMarkdown>
      </div>,
    ).container.innerHTML.replace(BETWEEN_BLOCKS, "><");
  const inBlocks = (text: string) =>
    render(<AnswerContent content={text} />).container.innerHTML.replace(BETWEEN_BLOCKS, "><");

  it.each([
    [
      "paragraphs, headings and a table",
      "# Titel\n\nErster Absatz.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nZweiter Absatz.",
      4,
    ],
    ["a loose list", "1. eins\n\n2. zwei\n\n   mehr\n\nDanach.", 2],
    ["a code block with blank lines", "Code:\n\n```\na\n\n\nb\n```\n\nText", 3],
    ["an unclosed code block", "Code:\n\n```\na\n\nb", 2],
    [
      "collapsible box across blank lines",
      "<details>\n<summary>Mehr</summary>\n\nInhalt **fett**\n\n</details>\n\nDanach.",
      2,
    ],
    ["an HTML comment across blank lines", "Vorne\n\n<!-- a\n\nb -->\n\nHinten", 3],
    ["a reference definition far below", "Siehe [Bericht].\n\nMehr.\n\n[Bericht]: https://x.de/b", 1],
    ["a footnote", "Satz[^1].\n\nMehr.\n\n[^1]: Quelle", 1],
    ["a block quote and a paragraph", "> zitiert\n\nnicht zitiert", 2],
  ])("%s reads the same in blocks", (_name, answer, count) => {
    const text = answer + "\n";
    expect(answerBlocks(prepareAnswerText(text))).toHaveLength(count);
    expect(answerBlocks(text).join("")).toBe(text);
    expect(inBlocks(text)).toBe(whole(text));
  });

  it("text arriving at the end leaves every block but the last as it was", () => {
    const answer = Array.from(
      { length: 40 },
      (_, i) => `## Abschnitt ${i}\n\nText ${i} mit **fett** [${i % 9}].\n\n- a\n- b\n`,
    ).join("\n");
    let before = answerBlocks(prepareAnswerText(answer.slice(0, 10)));
    for (let n = 20; n <= answer.length; n += 37) {
      const now = answerBlocks(prepareAnswerText(answer.slice(0, n)));
      expect(now.slice(0, before.length - 1)).toEqual(before.slice(0, -1));
      before = now;
    }
    expect(before).toHaveLength(80);
  });
});
