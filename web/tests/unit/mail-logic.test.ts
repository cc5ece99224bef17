import { describe, expect, it } from "vitest";
import {
  addressList,
  cleanSnippet,
  formatMailTime,
  formatSize,
  forwardSubject,
  insertAt,
  mergeInboxRefresh,
  plainUrlTransform,
  replyHeaders,
  replySubject,
  sanitizeMail,
  sanitizeMailHtml,
  sanitizeSignatureHtml,
  splitHtmlQuote,
  splitPlainQuote,
  type MailItem,
  type ThreadMessage,
} from "../../src/mail";
import { cssDeclarations, cssResourceTargets, UNREAD_TARGET } from "../../src/lib/untrusted/css";

const m = (id: string, ts: number, o: Partial<MailItem> = {}): MailItem => ({ id, ts, is_read: true, ...o });
const ids = (l: MailItem[]) => l.map((x) => x.id);

describe("inbox refresh merge", () => {
  it("never brings back an archived entry, even when the server still lists it", () => {
    const cur = [m("a", 300), m("b", 200)];
    const next = mergeInboxRefresh(cur, [m("a", 300), m("x", 250), m("b", 200)], new Set(["x"]));
    expect(next).toBe(cur);
  });

  it("leaves the list object untouched when ids, read flags and order agree", () => {
    const cur = [m("a", 300), m("b", 200, { is_read: false })];
    expect(mergeInboxRefresh(cur, [m("a", 300, { snippet: "neu" }), m("b", 200, { is_read: false })], new Set())).toBe(
      cur,
    );
    const readChanged = mergeInboxRefresh(cur, [m("a", 300), m("b", 200, { is_read: true })], new Set());
    expect(readChanged).not.toBe(cur);
    expect(ids(readChanged)).toEqual(["a", "b"]);
  });

  it("puts fresh entries first, keeps a newer held entry of the same conversation and older held ones behind", () => {
    const cur = [m("new-reply", 900, { conv_key: "c1" }), m("old", 50), m("mid", 400)];
    const fresh = [m("c1-server", 500, { conv_key: "c1" }), m("f2", 300)];
    expect(ids(mergeInboxRefresh(cur, fresh, new Set()))).toEqual(["new-reply", "f2", "old"]);
  });

  it("a failed refresh keeps the held list with every page loaded; an inbox the server reports empty is empty", () => {
    const held = Array.from({ length: 60 }, (_, i) => m("h" + i, 1000 - i));
    expect(mergeInboxRefresh(held, null, new Set())).toBe(held);
    expect(mergeInboxRefresh(held, [], new Set())).toEqual([]);
  });

  it("undo reinserts at the remembered place, clamped when the list has shrunk", () => {
    expect(ids(insertAt([m("a", 1), m("c", 1)], 1, m("b", 1)))).toEqual(["a", "b", "c"]);
    expect(ids(insertAt([m("a", 1)], 5, m("z", 1)))).toEqual(["a", "z"]);
    expect(ids(insertAt([], -2, m("z", 1)))).toEqual(["z"]);
  });
});

describe("reply headers", () => {
  const conv = { subject: "Angebot", label: null, sender_email: "jana@kunde.de" };
  const inbound: ThreadMessage = {
    graph_id: "g1",
    subject: "Angebot",
    sender_email: "jana@kunde.de",
    direction: "inbound",
    to: "ANNA@example.com; tom@example.com; team",
    cc: ["chef@kunde.de", "Tom@Example.com"],
  };
  const outbound: ThreadMessage = {
    graph_id: "g2",
    subject: "Re: Angebot",
    sender_email: "anna@example.com",
    direction: "Outbound",
    to: ["jana@kunde.de"],
    cc: [],
  };

  it.each([
    ["reply", inbound, { to: ["jana@kunde.de"], cc: [], subject: "AW: Angebot" }],
    ["replyAll", inbound, { to: ["jana@kunde.de"], cc: ["tom@example.com", "chef@kunde.de"], subject: "AW: Angebot" }],
    ["replyAll", outbound, { to: ["jana@kunde.de"], cc: [], subject: "Re: Angebot" }],
    ["forward", outbound, { to: [], cc: [], subject: "WG: Re: Angebot" }],
  ] as const)("%s", (mode, target, want) => {
    const h = replyHeaders(mode, target, conv, "anna@example.com");
    expect({ to: h.to, cc: h.cc, subject: h.subject }).toEqual(want);
    expect(h.bcc).toEqual([]);
  });

  it("falls back to the conversation's sender, then to the target's recipients", () => {
    expect(replyHeaders("reply", { ...inbound, sender_email: null }, conv, null).to).toEqual(["jana@kunde.de"]);
    expect(replyHeaders("reply", { ...inbound, sender_email: null }, { ...conv, sender_email: null }, null).to).toEqual(
      ["ANNA@example.com", "tom@example.com"],
    );
  });

  it.each([
    ["", "AW:", "WG:"],
    ["Angebot", "AW: Angebot", "WG: Angebot"],
    ["AW: Angebot", "AW: Angebot", "WG: AW: Angebot"],
    ["  re:x", "  re:x", "WG:   re:x"],
    ["Antwort: x", "Antwort: x", "WG: Antwort: x"],
    ["Fwd: x", "Fwd: x", "Fwd: x"],
    ["Reise", "AW: Reise", "WG: Reise"],
  ])("subject %j", (base, reply, fwd) => {
    expect(replySubject(base)).toBe(reply);
    expect(forwardSubject(base)).toBe(fwd);
  });

  it("address lists keep the parts with an at sign", () => {
    expect(addressList("a@x.de; Team ; b@y.de")).toEqual(["a@x.de", "b@y.de"]);
    expect(addressList(["a@x.de, c@z.de", "nobody"])).toEqual(["a@x.de", "c@z.de"]);
    expect(addressList(null)).toEqual([]);
  });
});

describe("quote folding", () => {
  it.each([
    ["Danke!\n\nAm 14.12.2026 um 10:00 schrieb Tom <t@x.de>:\n> alt", "Danke!", true],
    ["Danke!\nam 14.12. schrieb Tom:\n> alt", "Danke!\nam 14.12. schrieb Tom:\n> alt", false],
    ["Ok\nOn Mon, Dec 14 Tom wrote:\n> old", "Ok", true],
    ["Ok\n**Von:** Tom\nalt", "Ok", true],
    ["Ok\n-----Ursprüngliche Nachricht-----\nalt", "Ok", true],
    ["Ok\n---- Urspruengliche Nachricht ----\nalt", "Ok\n---- Urspruengliche Nachricht ----\nalt", false],
    ["Ok\n________\nFrom: x\nalt", "Ok", true],
    ["Von: Tom\nnur Zitat", "Von: Tom\nnur Zitat", false],
  ])("plain %#", (text, main, folded) => {
    const r = splitPlainQuote(text);
    expect(r.main).toBe(main);
    expect(r.quote !== null).toBe(folded);
  });

  it("tidies both parts and drops cid references", () => {
    const r = splitPlainQuote("Hallo  \n\n\n\n![x](cid:img1) [cid:abc]\n----\nGruß");
    expect(r.main).toBe("Hallo\n\nGruß");
  });

  it("cuts HTML at the first marker, or shows a body that is only a quote in full", () => {
    const r = splitHtmlQuote('<p>Neu</p><div id="divRplyFwdMsg">Von: x</div><p>alt</p>');
    expect(r.main).toBe("<p>Neu</p>");
    expect(r.quote).toBe('<div id="divRplyFwdMsg">Von: x</div><p>alt</p>');
    const only = splitHtmlQuote('<blockquote type="cite">alles zitiert</blockquote>');
    expect(only.quote).toBeNull();
    expect(only.main).toContain("alles zitiert");
    expect(splitHtmlQuote("<p>ohne</p>").quote).toBeNull();
  });
});

describe("sanitising", () => {
  it("mail HTML keeps no script, handler, form, frame, style or foreign scheme", () => {
    const out = sanitizeMailHtml(
      '<p onclick="x()">a</p><script>x()</script><style>p{}</style><form action="https://e.x"><input><button>b</button></form>' +
        '<iframe src="https://e.x"></iframe><a href="javascript:x()">j</a><a href=" JAVASCRIPT:x()">k</a><a href="/rel">r</a><a href="https://ok.de" target="_top">w</a>' +
        '<a href="mailto:a@b.de">m</a><img src="data:image/png;base64,AA" onerror="x()"><img src="file:///etc/passwd"><svg><a href="https://x"></a></svg>',
    );
    expect(out).not.toMatch(
      /script|onclick|onerror|<style|<form|<input|<button|<iframe|javascript|target=|file:|<svg|href="\/rel"/i,
    );
    expect(out).toContain('href="https://ok.de"');
    expect(out).toContain('href="mailto:a@b.de"');
    expect(out).toContain('src="data:image/png;base64,AA"');
  });

  // Each body references t.example (a tracker); the list names what loading remote content brings back.
  it.each<[string, string, string[]]>([
    ["img src", '<img src="https://t.example/p.gif" width="1" height="1">', ["p.gif"]],
    ["img srcset", '<img srcset="https://t.example/set.png 1x, https://t.example/set2.png 2x">', []],
    [
      "picture source",
      '<picture><source srcset="https://t.example/a.webp"><img src="https://t.example/a.png"></picture>',
      ["a.png"],
    ],
    [
      "background attribute",
      '<table background="https://t.example/bg.png"><tbody><tr><td>x</td></tr></tbody></table>',
      ["bg.png"],
    ],
    [
      "inline style url()",
      "<div style=\"color: red; background-image: url('https://t.example/s.png')\">x</div>",
      ["s.png"],
    ],
    [
      "inline style url() written with escapes",
      '<div style="background: \\75 rl(https://t.example/e.png)">x</div>',
      ["e.png"],
    ],
    [
      "inline style image-set()",
      "<div style=\"background-image: image-set('https://t.example/i.png' 1x)\">x</div>",
      [],
    ],
    ["<style> url()", "<style>p { background: url(https://t.example/st.png) }</style><p>x</p>", []],
    ["<style> @import", '<style>@import "https://t.example/im.css";</style><p>x</p>', []],
    [
      "video src and poster",
      '<video src="https://t.example/v.mp4" poster="https://t.example/po.png" autoplay></video>',
      ["po.png", "v.mp4"],
    ],
    ["audio source", '<audio autoplay><source src="https://t.example/a.mp3"></audio>', ["a.mp3"]],
    ["video track", '<video><track src="https://t.example/t.vtt"></video>', ["t.vtt"]],
    ["link rel=stylesheet", '<link rel="stylesheet" href="https://t.example/l.css"><p>x</p>', []],
    [
      "svg image href",
      '<svg><image href="https://t.example/svg.png"></image><image xlink:href="https://t.example/x.png"></image></svg>',
      [],
    ],
    ["protocol-relative img", '<img src="//t.example/pr.png">', []],
    // A "/*" inside a string or an unquoted url is part of the address, not a comment.
    [
      "a comment opener inside a quoted url()",
      `<div style="background: url('data:image/png/*'), url('https://t.example/q.png*/')">x</div>`,
      ["q.png"],
    ],
    [
      "a comment opener inside an unquoted url()",
      '<div style="background: url(data:image/png/*), url(https://t.example/u.png*/)">x</div>',
      ["u.png"],
    ],
    [
      "a comment opener before -webkit-image-set()",
      `<div style="background: url('data:image/png/*'), -webkit-image-set('https://t.example/w.png*/' 1x)">x</div>`,
      [],
    ],
    ["an unterminated string", '<div style="background: url(\'https://t.example/open.png">x</div>', []],
    // CSS makes CR LF, CR and FF one line feed before it reads escapes: the white space that ends
    // an escape is then one character, whichever of them the sender wrote.
    [
      "an escape ended by CR LF",
      '<div style="background-image:\\75&#13;&#10;rl(https://t.example/crlf.png)">x</div>',
      ["crlf.png"],
    ],
    [
      "an escape inside the name ended by CR LF",
      '<div style="background:u\\72&#13;&#10;l(https://t.example/mid.png)">x</div>',
      ["mid.png"],
    ],
    [
      "an upper-case escape ended by CR LF",
      '<div style="cursor:\\55&#13;&#10;RL(https://t.example/cur.png), auto">x</div>',
      ["cur.png"],
    ],
    ["an escape ended by CR", '<div style="background:\\75&#13;rl(https://t.example/cr.png)">x</div>', ["cr.png"]],
    ["an escape ended by FF", '<div style="background:\\75&#12;rl(https://t.example/ff.png)">x</div>', ["ff.png"]],
  ])("remote content: %s stays out until loaded", (_name, html, loaded) => {
    const paths = (out: string) => [...out.matchAll(/t\.example\/([\w.]+)/g)].map((x) => x[1]).sort();
    const blocked = sanitizeMail(html);
    expect(blocked.html).not.toContain("t.example");
    expect(blocked.blockedRemote > 0).toBe(loaded.length > 0);
    const allowed = sanitizeMail(html, true);
    expect(paths(allowed.html)).toEqual(loaded);
    expect(allowed.blockedRemote).toBe(0);
  });

  it.each([
    ["the app's classes", '<div class="fixed inset-0 z-50">x</div>', "[class]"],
    [
      "the app's data attributes",
      "<div data-marlix-drag-region data-chat-input>x</div>",
      "[data-marlix-drag-region], [data-chat-input]",
    ],
  ])("mail HTML keeps none of %s", (_n, html, selector) => {
    const box = document.createElement("div");
    box.innerHTML = sanitizeMailHtml(html);
    expect(box.querySelectorAll(selector)).toHaveLength(0);
    expect(box.textContent).toBe("x");
  });

  it("mail HTML keeps the quote markers of mail clients", () => {
    const out = sanitizeMailHtml('<p>Neu</p><div class="gmail_quote extra">Alt</div><div id="divRplyFwdMsg">Von</div>');
    expect(out).toContain('class="gmail_quote"');
    expect(out).toContain('id="divRplyFwdMsg"');
  });

  it("style declarations read as CSS reads them: a comment separates tokens, strings and url tokens hold no comment", () => {
    expect(cssDeclarations("color: red /* ; */; background: u/**/rl(https://t.example/x.png)")).toEqual([
      "color: red",
      "background: u rl(https://t.example/x.png)",
    ]);
    expect(cssResourceTargets("background: u/**/rl(https://t.example/x.png)")).toBeNull();
    expect(cssResourceTargets("background: url( 'data:image/png/*' ), URL(https://t.example/a.png*/)")).toEqual([
      "data:image/png/*",
      "https://t.example/a.png*/",
    ]);
    expect(cssResourceTargets("background: url(https://t.example/a b.png)")).toEqual([UNREAD_TARGET]);
  });

  it("media never start on their own, inline and embedded images stay as they were", () => {
    for (const allow of [false, true]) {
      const out = sanitizeMail(
        '<video src="https://t.example/v.mp4" autoplay muted></video><audio autoplay></audio>',
        allow,
      ).html;
      expect(out).not.toMatch(/autoplay/i);
      expect(out.match(/controls=""/g)).toHaveLength(2);
      expect(out.match(/preload="none"/g)).toHaveLength(2);
    }
    const images = sanitizeMail(
      '<img src="data:image/png;base64,AA"><img src="cid:logo@x"><div style="background: url(data:image/png;base64,BB)">x</div>',
    );
    expect(images.html).toContain('src="data:image/png;base64,AA"');
    expect(images.html).toContain("url(data:image/png;base64,BB)");
    expect(images.html).not.toContain("cid:");
    expect(images.blockedRemote).toBe(0);
  });

  it("the signature loses scripts and handlers but keeps text, links and images", () => {
    const out = sanitizeSignatureHtml(
      '<b>Anna</b><img src="data:image/png;base64,AA" onerror="x()"><script>x()</script><a href="https://a.de">Web</a>',
    );
    expect(out).toBe('<b>Anna</b><img src="data:image/png;base64,AA"><a href="https://a.de">Web</a>');
  });

  it.each([
    ["https://a.de/x", "https://a.de/x"],
    ["mailto:a@b.de", "mailto:a@b.de"],
    ["data:image/png;base64,AA", "data:image/png;base64,AA"],
    ["javascript:alert(1)", ""],
    ["/relative", ""],
    ["data:text/html,<b>", ""],
  ])("plain body address %j", (url, want) => {
    expect(plainUrlTransform(url)).toBe(want);
  });
});

describe("list texts", () => {
  it("cleans snippets", () => {
    expect(cleanSnippet("**Von:** Jana ![bild](x.png) [cid:a1]  siehe https://x.de/y  und\n\nmehr")).toBe(
      "Jana siehe und mehr",
    );
  });

  it("formats times: today, yesterday, older, invalid", () => {
    const now = new Date(2026, 11, 16, 15, 0);
    expect(formatMailTime(new Date(2026, 11, 16, 9, 5).getTime() / 1000, "de-DE", now)).toBe("09:05");
    expect(formatMailTime(new Date(2026, 11, 15, 9, 5).getTime(), "de-DE", now)).toBe("Gestern");
    expect(formatMailTime(String(new Date(2026, 10, 3).getTime() / 1000), "de-DE", now)).toBe("03.11.");
    expect(formatMailTime("2026-11-03T10:00:00", "de-DE", now)).toBe("03.11.");
    expect(formatMailTime("kein Datum", "de-DE", now)).toBe("");
    expect(formatMailTime(null)).toBe("");
  });

  it.each([
    [undefined, ""],
    [-1, ""],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1048575, "1024 KB"],
    [1572864, "1.5 MB"],
  ])("size %j", (n, want) => {
    expect(formatSize(n as number)).toBe(want);
  });
});
