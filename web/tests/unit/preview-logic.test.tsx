import { describe, expect, it, vi } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import { findHighlightedTurn, splitSummary, splitTurns, userShortName } from "../../src/preview/transcript";
import { cellStyle, columnName } from "../../src/preview/sheet";
import { audioFromMetadata, audioReferenceIn, documentKind, initials, wavNameIn } from "../../src/preview/documentKind";
import { senderLine } from "../../src/preview/EmailView";
import { renderErrorDetail, SourcePreview } from "../../src/preview/SourcePreview";
import { clockText } from "../../src/preview/AudioStrip";
import { docIdFromSearch, viewerDecision } from "../../src/preview/ViewerPage";
import { ExcelTablePreview } from "../../src/preview/ExcelTablePreview";
import { I18nProvider } from "../../src/i18n/I18nProvider";
import { t } from "../../src/i18n/I18nDictionary";
import { GraphImage, isGraphHostedContent } from "../../src/preview/GraphImage";
import { PreviewMarkdown } from "../../src/preview/PreviewMarkdown";
import { fetchDocumentOriginal } from "../../src/preview/api";
import { fireEvent } from "@testing-library/react";
import { fakeFetch, jsonRes, remoteFrameDocuments } from "./helpers";

describe("the transcript of a recording", () => {
  it("splits the summary at the first Transcript heading", () => {
    expect(splitSummary("Sum\n\n## transcript\nA: x")).toEqual({ summary: "Sum\n\n", transcript: "\nA: x" });
    expect(splitSummary("Transcript ohne Raute\n#Transcript\nB: y").transcript).toBe("\nB: y");
    expect(splitSummary("Nur Zusammenfassung")).toEqual({ summary: "Nur Zusammenfassung", transcript: null });
  });

  it("cuts before every speaker label", () => {
    const t = "Vorwort. Speaker 1: Hallo. Anna: Wir brauchen das. Dr.Müller-Lüdenscheidt: ja. O'Brien: ok\nx: klein";
    expect(splitTurns(t)).toEqual([
      { text: "Vorwort." },
      { label: "Speaker 1", text: "Hallo." },
      { label: "Anna", text: "Wir brauchen das." },
      { label: "Dr.Müller-Lüdenscheidt", text: "ja." },
      { label: "O'Brien", text: "ok\nx: klein" },
    ]);
    expect(splitTurns("A: zu kurz")).toEqual([{ text: "A: zu kurz" }]);
    expect(splitTurns("xAnna: kein Anfang")).toEqual([{ text: "xAnna: kein Anfang" }]);
  });

  it("finds the highlighted turn literally, then by word overlap", () => {
    const pieces = [
      { label: "Anna", text: "Wir brauchen das Angebot bis Freitag." },
      { label: "Jana", text: "Das Budget für Nordlicht steht fest." },
    ];
    expect(findHighlightedTurn(pieces, "„Bis Freitag“")).toBe(0);
    expect(findHighlightedTurn(pieces, "Jana Das Budget")).toBe(1);
    expect(findHighlightedTurn(pieces, "Bud")).toBe(-1);
    // Two of three longer words (budget, nordlicht; not "morgen") → 0.67.
    expect(findHighlightedTurn(pieces, "Budget, morgen: Nordlicht!")).toBe(1);
    // One of three → none.
    expect(findHighlightedTurn(pieces, "Budget morgen heute")).toBe(-1);
    expect(findHighlightedTurn(pieces, null)).toBe(-1);
  });

  it("knows the user's short name", () => {
    expect(userShortName("anna.berg@example.com")).toBe("anna");
    expect(userShortName("Jo_x@example.com")).toBeNull();
    expect(userShortName(null)).toBeNull();
  });

  it("finds the recording's audio", () => {
    expect(audioFromMetadata({ metadata: { audio_path: "rec/2026/Meeting.WAV" } })).toBe("Meeting.WAV");
    expect(audioFromMetadata({ metadata: { audio_path: "rec/a.mp3" } })).toBeNull();
    expect(audioReferenceIn("see .audio/x.mp3 and ![](.audio/call_1.wav)")).toBe("call_1.wav");
    expect(wavNameIn("Datei: meeting-2026.12.16.wav, noch eine b.wav")).toBe("meeting-2026.12.16.wav");
    expect(wavNameIn("a.wave .wav")).toBeNull();
  });
});

describe("document views", () => {
  it.each([
    ["Outlook", "mail"],
    ["gmail", "mail"],
    ["TEAMS_CHANNEL", "messenger"],
    ["chat", "messenger"],
    ["recording", "recording"],
    [undefined, "file"],
  ])("source kind %s is a %s", (kind, expected) => expect(documentKind({ source_kind: kind })).toBe(expected));

  it("writes senders, initials, error details and clock times", () => {
    expect(senderLine("jana@kunde.de", "jana@kunde.de")).toBe("jana@kunde.de");
    expect(senderLine("Jana Berg", "jana@kunde.de")).toBe("Jana Berg <jana@kunde.de>");
    expect(senderLine(undefined, "jana@kunde.de")).toBe("jana@kunde.de");
    expect([initials("tom.weiss"), initials("Lea  Marie Sommer"), initials("")]).toEqual(["TW", "LM", "?"]);
    expect(renderErrorDetail(new TypeError("bad xref"))).toBe("TypeError: bad xref");
    expect(renderErrorDetail({})).toBe("Error: unbekannt");
    expect([clockText(0), clockText(65.9), clockText(NaN), clockText(Infinity)]).toEqual([
      "0:00",
      "1:05",
      "0:00",
      "0:00",
    ]);
  });

  it("names columns and picks readable text on fills", () => {
    expect([1, 26, 27, 52, 53, 702, 703].map(columnName)).toEqual(["A", "Z", "AA", "AZ", "BA", "ZZ", "AAA"]);
    expect(cellStyle("ffffff")).toEqual({ backgroundColor: "#ffffff", color: "#0f172a" });
    expect(cellStyle("#000000")).toEqual({ backgroundColor: "#000000", color: "#ffffff" });
    expect(cellStyle("1F4E78").color).toBe("#ffffff");
    expect(cellStyle("FFFF00").color).toBe("#0f172a");
    expect(cellStyle("rgb(1, 2, 3)")).toEqual({ backgroundColor: "rgb(1, 2, 3)" });
    // A fill from the document never fetches or lays out anything.
    const drawn = (fill: string) =>
      render(<div style={cellStyle(fill)} />).container.firstElementChild?.getAttribute("style") ?? "";
    expect(drawn("url(https://t.example/cell.gif)")).not.toContain("t.example");
    expect(drawn("blue url(https://t.example/cell.gif) no-repeat")).not.toContain("t.example");
    expect(cellStyle("red; position: fixed")).toEqual({});
    expect(cellStyle(null)).toEqual({});
  });

  it("numbers a sheet's rows from 1 without headers and from 2 with them", async () => {
    fakeFetch(() =>
      jsonRes(200, {
        sheets: [
          { name: "Mit", headers: ["A1", "B1"], rows: [["x", "y", "z"]] },
          { name: "", headers: [], rows: [["nur"]] },
        ],
      }),
    );
    render(
      <I18nProvider>
        <ExcelTablePreview docId={3} filename="b.xlsx" />
      </I18nProvider>,
    );
    const grid = await screen.findByTestId("sheet-grid");
    const rows = within(grid)
      .getAllByRole("row")
      .map((r) => r.textContent);
    expect(rows).toEqual(["ABC", "1A1B1", "2xyz"]);
    screen.getByRole("tab", { name: "Sheet 2" }).click();
    await screen.findByText("nur");
    expect(
      within(screen.getByTestId("sheet-grid"))
        .getAllByRole("row")
        .map((r) => r.textContent),
    ).toEqual(["A", "1nur"]);
  });
});

describe("images in previews", () => {
  it("recognises Graph hosted content", () => {
    expect(isGraphHostedContent("https://graph.microsoft.com/v1.0/chats/1/messages/2/HostedContents/3/$value")).toBe(
      true,
    );
    expect(isGraphHostedContent("http://graph.microsoft.com/beta/x/hostedcontents/1")).toBe(true);
    expect(isGraphHostedContent("https://graph.microsoft.com/v1.0/me/photo")).toBe(false);
    expect(isGraphHostedContent("https://evil.example/hostedcontents/1")).toBe(false);
    expect(isGraphHostedContent("javascript:alert(1)//hostedcontents")).toBe(false);
  });

  it("fetches Graph images through the knowledge server and shows a pill when that fails", async () => {
    const { requests } = fakeFetch(() => jsonRes(502, {}));
    const src = "https://graph.microsoft.com/v1.0/chats/1/hostedContents/3/$value";
    render(
      <I18nProvider>
        <GraphImage src={src} alt="Skizze" />
      </I18nProvider>,
    );
    expect(screen.getByTestId("image-pill").textContent).toBe("Skizze …");
    await waitFor(() => expect(screen.getByTestId("image-pill").textContent).toBe("Skizze"));
    expect(requests[0].url).toBe(`https://kb.test/graph-image?url=${encodeURIComponent(src)}`);
    expect(requests[0].headers.Authorization).toBe("Bearer svc-key-for-tests");
  });

  it("a mail document's remote images stay out until the user loads them, its own stay", () => {
    render(
      <I18nProvider>
        <PreviewMarkdown
          text={"Hallo\n\n![px](https://t.example/p.gif?d=geheim) ![eigen](https://kb.test/documents/3/raw)"}
        />
      </I18nProvider>,
    );
    const srcs = () => Array.from(document.querySelectorAll("img")).map((i) => i.getAttribute("src"));
    expect(srcs()).toEqual(["https://kb.test/documents/3/raw"]);
    expect(screen.getByRole("button", { name: /px/ }).getAttribute("title")).toBe(t("panels.preview.openImage"));
    fireEvent.click(screen.getByTestId("preview-remote-bar-load"));
    // Loaded, it is drawn in a frame whose page allows it; the preview itself still fetches nothing remote.
    expect(srcs()).toEqual(["https://kb.test/documents/3/raw"]);
    expect(remoteFrameDocuments().map((d) => d.querySelector("img")?.getAttribute("src"))).toEqual([
      "https://t.example/p.gif?d=geheim",
    ]);
    expect(screen.queryByTestId("preview-remote-bar")).toBeNull();
  });

  it("an ordinary image that fails to load becomes a button that opens it outside", () => {
    render(
      <I18nProvider>
        <GraphImage src="https://example.com/a.png" allowRemote />
      </I18nProvider>,
    );
    fireEvent.error(remoteFrameDocuments()[0].querySelector("img")!);
    expect(screen.getByRole("button").getAttribute("title")).toBe(t("panels.preview.openImage"));
    expect(screen.getByRole("button").textContent).toBe("Bild");
  });
});

describe("an image document whose server address does not load", () => {
  it.each([
    ["falls back to the original the client fetched", true, "blob:original"],
    ["says so when the original failed as well", false, null],
  ])("%s", async (_name, originalOk, shownSrc) => {
    localStorage.setItem("marlix.locale", "de");
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:original");
    fakeFetch((url) => {
      const p = new URL(url).pathname;
      if (p === "/documents/5/raw")
        return jsonRes(200, { filename: "foto.png", source_kind: "upload", raw_url: "https://files.example/foto.png" });
      if (p === "/documents/5/original")
        return originalOk
          ? new Response(new Uint8Array([137, 80, 78, 71]), { status: 200, headers: { "Content-Type": "image/png" } })
          : jsonRes(404, {});
      return jsonRes(404, {});
    });
    render(
      <I18nProvider>
        <SourcePreview docId={5} />
      </I18nProvider>,
    );
    await waitFor(() =>
      expect(screen.getByTestId("preview-image").getAttribute("src")).toBe("https://files.example/foto.png"),
    );
    // The server's address fails, whether or not the original has arrived yet.
    fireEvent.error(screen.getByTestId("preview-image"));
    if (shownSrc) {
      await waitFor(() => expect(screen.getByTestId("preview-image").getAttribute("src")).toBe(shownSrc));
      fireEvent.load(screen.getByTestId("preview-image"));
      expect(screen.queryByTestId("download-wait")).toBeNull();
    } else {
      await waitFor(() =>
        expect(screen.getByTestId("preview-error").textContent).toBe("Das Bild konnte nicht geladen werden."),
      );
      expect(screen.queryByTestId("download-wait")).toBeNull();
    }
  });
});

describe("the original's file name", () => {
  it.each([
    [
      "the extended form wins",
      `attachment; filename="document-151"; filename*=UTF-8''%C3%9Cbersicht%20Q3.pdf`,
      "Übersicht Q3.pdf",
    ],
    ["the extended form with a language", `attachment; filename*=utf-8'de'%C3%9Cbersicht.pdf`, "Übersicht.pdf"],
    ["a quoted name", 'attachment; filename="Plan \\"A\\".pdf"', 'Plan "A".pdf'],
    ["a bare name", "inline; filename=Plan.pdf", "Plan.pdf"],
    ["none", "inline", "document-151"],
  ])("%s", async (_n, header, name) => {
    fakeFetch(
      () =>
        new Response("x", {
          status: 200,
          headers: { "Content-Disposition": header, "Content-Type": "application/pdf" },
        }),
    );
    expect((await fetchDocumentOriginal(151)).filename).toBe(name);
  });
});

describe("the viewer window's choice", () => {
  const none = { original: null, originalFailed: false, audioUrl: null, audioFailed: false };
  it("reads doc_id", () => {
    expect([
      docIdFromSearch("?doc_id=42"),
      docIdFromSearch("?doc_id=4x"),
      docIdFromSearch(""),
      docIdFromSearch("?doc_id="),
    ]).toEqual([42, null, null, null]);
  });

  it.each([
    [
      "a .docx shows the bar and the text",
      { filename: "a.docx", content: "Text" },
      none,
      { textView: true, textForType: true },
    ],
    [
      "a .pdf whose original failed shows its text without the bar",
      { filename: "a.pdf", content: "Text" },
      { ...none, originalFailed: true },
      { textView: true, textForType: false },
    ],
    [
      "a .pdf without text whose original failed shows nothing but the error",
      { filename: "a.pdf", content: " " },
      { ...none, originalFailed: true },
      { textView: false, settled: true },
    ],
    [
      "a recording with a capital .WAV plays",
      { source_kind: "recording", filename: "Call", metadata: { audio_path: "x/C.WAV" } },
      none,
      { audioName: "C.WAV", textView: false },
    ],
    [
      "a recording named in its text plays",
      { source_kind: "recording", filename: "Call", content: "Audio: call_2026-12-01.wav" },
      none,
      { audioName: "call_2026-12-01.wav", textView: false },
    ],
    [
      "a document that mentions a .wav stays text",
      { source_kind: "upload", filename: "notes.txt", content: "Siehe aufnahme.wav" },
      none,
      { audioName: null, textView: true },
    ],
    [
      "a mail without text is not a message view",
      { source_kind: "outlook", filename: "m.eml", content: "" },
      { ...none, original: { mime: "message/rfc822" } },
      { messageView: false, textView: true, textForType: true },
    ],
    [
      "a loaded PDF is shown natively",
      { filename: "b.pdf", content: "x" },
      { ...none, original: { mime: "application/pdf" } },
      { pdf: true, textView: false, settled: true },
    ],
  ])("%s", (_name, doc, state, expected) => {
    expect(viewerDecision(doc, state)).toMatchObject(expected);
  });
});
