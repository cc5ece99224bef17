import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const opened: string[] = [];
vi.mock("../../src/lib/api", async (orig) => ({
  ...(await orig<typeof import("../../src/lib/api")>()),
  openExternal: vi.fn(async (u: string) => {
    opened.push(u);
  }),
}));

const { HtmlMailBody, PlainMailBody } = await import("../../src/mail/MailBody");

/** Clicks a link the way a user would and tells whether the page would have navigated. */
function click(el: Element): boolean {
  const ev = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
  el.dispatchEvent(ev);
  return !ev.defaultPrevented;
}

beforeEach(() => {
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
    const body = screen.getByTestId("mail-body");
    expect(body.querySelector("form, button, script, [onerror]")).toBeNull();
    for (const id of ["js", "web", "mail", "rel", "inner"]) expect(click(body.querySelector("#" + id)!)).toBe(false);
    expect(opened).toEqual(["https://example.org/a", "MAILTO:x@y.de", "https://example.org/a"]);
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
  });

  it("folds the quoted history behind a button", () => {
    render(<HtmlMailBody html={'<p>Neu</p><div class="gmail_quote">Alt</div>'} />);
    expect(screen.queryByText("Alt")).toBeNull();
    fireEvent.click(screen.getByText("Zitierten Verlauf anzeigen"));
    expect(screen.getByText("Alt")).toBeTruthy();
    expect(screen.getByText("Zitat ausblenden")).toBeTruthy();
  });

  it("shows (kein Text) for blank bodies", () => {
    render(<HtmlMailBody html={"<p> </p><script>x()</script>"} />);
    expect(screen.getByText("(kein Text)")).toBeTruthy();
  });

  it("a plain body keeps raw HTML as text and only web and mail links leave", () => {
    render(<PlainMailBody text={"Hi <script>window.__pwned=1</script>\n[a](javascript:alert(1)) [b](https://ok.de) [c](mailto:x@y.de)\nzweite Zeile"} />);
    const body = screen.getByTestId("mail-body");
    expect(body.querySelector("script")).toBeNull();
    expect(body.textContent).toContain("<script>");
    expect(body.querySelector("br")).not.toBeNull();
    for (const a of Array.from(body.querySelectorAll("a"))) expect(click(a)).toBe(false);
    expect(opened).toEqual(["https://ok.de", "mailto:x@y.de"]);
    expect(Array.from(body.querySelectorAll("a")).map((a) => a.getAttribute("href") ?? "")).toEqual(["", "https://ok.de", "mailto:x@y.de"]);
  });
});
