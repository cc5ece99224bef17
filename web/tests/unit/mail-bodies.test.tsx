import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const opened: string[] = [];
vi.mock("../../src/lib/api", async (orig) => ({
  ...(await orig<typeof import("../../src/lib/api")>()),
  openExternal: vi.fn(async (u: string) => {
    opened.push(u);
  }),
}));

const { HtmlMailBody, PlainMailBody } = await import("../../src/mail/MailBody");
const { remoteFrameDocuments } = await import("./helpers");
const { I18nProvider } = await import("../../src/i18n/I18nProvider");

/** Clicks a link the way a user would and tells whether the page would have navigated. */
function click(el: Element): boolean {
  const ev = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
  el.dispatchEvent(ev);
  return !ev.defaultPrevented;
}

/** The documents of the body's frames (every HTML body is drawn in frames of its own). */
function framedBody(): Element {
  const docs = remoteFrameDocuments(screen.getByTestId("mail-body"));
  expect(docs.length).toBeGreaterThan(0);
  return docs[0].body;
}

beforeEach(() => {
  localStorage.setItem("marlix.locale", "de");
  opened.length = 0;
  delete (window as { __pwned?: unknown }).__pwned;
});

describe("mail bodies", () => {
  it("an HTML body runs nothing and its links never navigate the window", () => {
    render(
      <HtmlMailBody
        html={
          '<p>Hallo</p><img src="x" onerror="window.__pwned=1"><a id="js" href="javascript:window.__pwned=2">j</a>' +
          '<a id="web" href="https://example.org/a"><span id="inner">web</span></a><a id="mail" href="MAILTO:x@y.de">m</a><a id="rel" href="/logout">r</a>' +
          '<form id="f" action="https://evil.example"><button id="b">go</button></form>'
        }
      />,
    );
    const body = framedBody();
    expect(screen.getByTestId("mail-body").querySelector("a, p, img")).toBeNull();
    expect(body.querySelector("form, button, script, [onerror]")).toBeNull();
    for (const id of ["js", "web", "mail", "rel", "inner"]) expect(click(body.querySelector("#" + id)!)).toBe(false);
    expect(opened).toEqual(["https://example.org/a", "MAILTO:x@y.de", "https://example.org/a"]);
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
  });

  it("folds the quoted history behind a button", () => {
    render(<HtmlMailBody html={'<p>Neu</p><div class="gmail_quote">Alt</div>'} />);
    const texts = () => remoteFrameDocuments(screen.getByTestId("mail-body")).map((d) => d.body.textContent);
    expect(texts()).toEqual(["Neu"]);
    fireEvent.click(screen.getByText("Zitierten Verlauf anzeigen"));
    expect(texts()).toEqual(["Neu", "Alt"]);
    expect(screen.getByText("Zitat ausblenden")).toBeTruthy();
  });

  it("shows (kein Text) for blank bodies", () => {
    render(<HtmlMailBody html={"<p> </p><script>x()</script>"} />);
    expect(screen.getByText("(kein Text)")).toBeTruthy();
  });

  it("a plain body keeps raw HTML as text and only web and mail links leave", () => {
    render(
      <PlainMailBody
        text={
          "Hi <script>window.__pwned=1</script>\n[a](javascript:alert(1)) [b](https://ok.de) [c](mailto:x@y.de)\nzweite Zeile"
        }
      />,
    );
    const body = screen.getByTestId("mail-body");
    expect(body.querySelector("script")).toBeNull();
    expect(body.textContent).toContain("<script>");
    expect(body.querySelector("br")).not.toBeNull();
    for (const a of Array.from(body.querySelectorAll("a"))) expect(click(a)).toBe(false);
    expect(opened).toEqual(["https://ok.de", "mailto:x@y.de"]);
    expect(Array.from(body.querySelectorAll("a")).map((a) => a.getAttribute("href") ?? "")).toEqual([
      "",
      "https://ok.de",
      "mailto:x@y.de",
    ]);
  });

  it("image-map areas go through the link guard like anchors", () => {
    render(
      <HtmlMailBody
        html={
          '<img src="data:image/png;base64,AA" usemap="#m" width="20" height="20"><map name="m">' +
          '<area id="web" shape="rect" coords="0,0,10,10" href="https://example.org/area"><area id="js" shape="rect" coords="10,10,20,20" href="javascript:window.__pwned=1"></map>'
        }
      />,
    );
    const body = framedBody();
    expect(click(body.querySelector("#web")!)).toBe(false);
    expect(click(body.querySelector("#js")!)).toBe(false);
    expect(opened).toEqual(["https://example.org/area"]);
  });

  it.each([
    [
      "an HTML body",
      (key: string) => (
        <HtmlMailBody remoteKey={key} html={'<p>Hallo</p><img id="px" src="https://t.example/p.gif">'} />
      ),
    ],
    [
      "a plain body",
      (key: string) => <PlainMailBody remoteKey={key} text={"Hallo\n\n![px](https://t.example/p.gif)"} />,
    ],
  ])(
    "%s loads remote images only after the user asked, in a frame of its own, and remembers it for that mail",
    async (_name, body) => {
      const remote = (root: ParentNode) =>
        Array.from(root.querySelectorAll("img")).filter((i) => (i.getAttribute("src") ?? "").includes("t.example"));
      // Loaded remote content lives only in the frames whose page allows it, never in the page itself.
      const framed = () => {
        expect(remote(document)).toHaveLength(0);
        return remoteFrameDocuments().flatMap(remote);
      };
      const first = render(<I18nProvider>{body("g-" + _name)}</I18nProvider>);
      expect(framed()).toHaveLength(0);
      fireEvent.click(screen.getByRole("button", { name: "Externe Inhalte laden" }));
      await waitFor(() => expect(framed()).toHaveLength(1));
      expect(screen.queryByTestId("mail-remote-bar")).toBeNull();
      first.unmount();
      // The same mail opened again loads at once; another mail still asks.
      const again = render(<I18nProvider>{body("g-" + _name)}</I18nProvider>);
      await waitFor(() => expect(framed()).toHaveLength(1));
      again.unmount();
      render(<I18nProvider>{body("g-other-" + _name)}</I18nProvider>);
      expect(framed()).toHaveLength(0);
      expect(screen.getByTestId("mail-remote-bar")).toBeTruthy();
    },
  );

  it.each([
    [
      "an HTML body",
      () => <HtmlMailBody html={'<a href="https://evil.example/x" title="https://bank.de">https://bank.de</a>'} />,
      () => framedBody().querySelector("a")!,
    ],
    [
      "a plain body",
      () => <PlainMailBody text={"[https://bank.de](https://evil.example/x)"} />,
      () => screen.getByTestId("mail-body").querySelector("a")!,
    ],
  ])("%s names a link's real target in its tooltip", (_n, body, link) => {
    render(body());
    expect(link().getAttribute("title")).toBe("https://evil.example/x");
  });

  it("a body without remote content shows no bar", () => {
    render(
      <I18nProvider>
        <HtmlMailBody html={'<p>Hallo</p><img src="data:image/png;base64,AA"><a href="https://example.org">Link</a>'} />
      </I18nProvider>,
    );
    expect(screen.queryByTestId("mail-remote-bar")).toBeNull();
  });
});
