"""Mail and calendar in the real marlix main window against the web application's fake servers.

    with_xvfb.sh python3 e2e_inbox.py <path to marlix> <path to the web folder>

A signed-in user with a mail account opens a hostile newsletter: in WebKit nothing of it runs and
no link or form inside it moves the window away from the application. A mail built to make text
patterns backtrack opens at once, drawn in parts, and the window keeps answering. Then the calendar opens a
recorded meeting from the today card, and its recap and preparation open in their own windows
through the native commands. Skipped (exit code 77) without node.
"""

import json
import os
import subprocess
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_signin as signin  # noqa: E402
from e2e_signin import (
    DIRECT,
    KNOWLEDGE_URL,
    USER,
    MainWindowTest,
    setUpModule,
    tearDownModule,
)  # noqa: E402,F401
from marlix_harness import HarnessError, wait_until, xdotool  # noqa: E402


def connect_mail_account():
    """The demo server connects an account at once when its connection is started."""
    req = urllib.request.Request(
        KNOWLEDGE_URL + "/connect/m365/start",
        data=b"",
        method="POST",
        headers={"X-User-Id": USER, "Authorization": "Bearer tok-e2e"},
    )
    with DIRECT.open(req, timeout=10) as r:
        return json.loads(r.read().decode())


def serve_thread_of_one_mail(body, body_html=None):
    """Every thread the server is asked for holds one mail from Tom with this body (and HTML body);
    each test recovers the route when it is done."""
    mail = {
        "graph_id": "g-m2",
        "subject": "Termin nächste Woche",
        "sender_name": "Tom Weiß",
        "sender_email": "tom@example.com",
        "direction": "inbound",
        "ts": 1765900000,
        "to": ["anna@example.com"],
        "body": body,
    }
    if body_html is not None:
        mail["body_html"] = body_html
    signin.SERVERS.control(
        "fault",
        {"prefix": "/mails/thread", "status": 200, "times": -1, "body": {"messages": [mail]}},
    )


class InboxInTheMainWindow(MainWindowTest, unittest.TestCase):
    def sign_in(self):
        """Signed in with a mail account."""
        connect_mail_account()
        super().sign_in("[data-testid=widget-column]")

    def test_a_hostile_mail_runs_nothing_and_never_moves_the_window(self):
        self.sign_in()
        self.wait_for("[data-testid=mail-card]", "the mail card")
        self.js("return click('[data-testid=mail-card]');")
        self.wait_for("[data-mail-id=m3]", "the newsletter in the inbox")
        self.js("return (document.querySelectorAll('[data-mail-id=m3] button')[1].click(), 1);")
        # The body is drawn in a frame of its own, never in the application's page.
        frame = "$('[data-testid=mail-body] [data-testid=mail-html-frame]').contentDocument"
        self.wait_js(
            "$('[data-testid=mail-html-frame]') && !!%s.querySelector('#weblink')" % frame,
            "the newsletter's body in its frame",
        )
        self.assertIsNone(
            self.js("return $('#weblink');"), "nothing of the mail in the application's page"
        )
        start = self.js("return location.href;")
        found = self.js(
            "const b = %s.body;"
            "return { script: b.querySelectorAll('script, form, input, iframe, svg, style, meta').length,"
            "  handlers: [...b.querySelectorAll('*')].filter((n) => [...n.attributes].some((a) => a.name.startsWith('on'))).length,"
            "  jsHref: b.querySelector('#jslink').getAttribute('href'),"
            "  relHref: b.querySelector('#relativelink').getAttribute('href') };" % frame
        )
        self.assertEqual(found, {"script": 0, "handlers": 0, "jsHref": None, "relHref": None})
        # Remote content stays out while the mail is read, also behind a comment opener inside a
        # string or an unquoted url(): none of it is in the engine's styles, and the bar offers it.
        tracker = signin.SERVERS.control("urls")["tracker"]
        backgrounds = self.js(
            "const d = %s; return ['#remotebg', '#commentbg', '#commentbg2']"
            ".map((s) => d.defaultView.getComputedStyle(d.querySelector(s)).backgroundImage);"
            % frame
        )
        for b in backgrounds:
            self.assertNotIn(tracker, b)
        self.assertTrue(
            self.js("return !!$('[data-testid=mail-remote-bar]');"),
            "the bar offers the remote content",
        )
        self.assertEqual(
            [r["path"] for r in signin.SERVERS.control("requests") if r["server"] == "tracker"],
            [],
            "nothing of the mail reached the third party",
        )
        self.js(
            "const d = %s; for (const s of ['#clickme', '#jslink', '#relativelink', '#weblink', '#maillink'])"
            " d.querySelector(s).click(); return 1;" % frame
        )
        self.wait_js(
            "document.querySelectorAll('[data-testid=mail-row]').length === 4",
            "the list still shown",
        )
        self.assertEqual(self.js("return location.href;"), start, "the window did not navigate")
        self.assertIsNone(self.js("return window.__pwned ?? null;"), "nothing of the mail ran")
        # The plain body with a script-looking text and a javascript: link.
        self.js("return (document.querySelectorAll('[data-mail-id=m4] button')[1].click(), 1);")
        self.wait_js(
            "$('[data-testid=mail-body]') && $('[data-testid=mail-body]').textContent.includes('die Seite')",
            "the plain body",
        )
        self.js(
            "return ([...$('[data-testid=mail-body]').querySelectorAll('a')].forEach((a) => a.click()), 1);"
        )
        self.assertEqual(self.js("return location.href;"), start, "still the application's page")
        self.assertIsNone(self.js("return window.__pwned ?? null;"))
        self.assertEqual(
            self.js("return $('[data-testid=mail-body]').querySelectorAll('script').length;"), 0
        )

    def screen_offset(self):
        """Where the page's (0, 0) lies on the screen: the pointer moved into the window, read back."""
        self.js(
            "window.__pointer = null; addEventListener('mousemove', (e) => {"
            " window.__pointer = [e.screenX - e.clientX, e.screenY - e.clientY,"
            " e.clientX, e.clientY]; }, { once: false }); return 1;"
        )
        x, y, w, h = self.window_geometry()
        # Points of the window, from its middle downwards, until one lies on the page itself (not
        # on the menu bar or the mail's frame).
        for fy in (0.5, 0.7, 0.9, 0.3):
            px, py = x + w // 3, y + int(h * fy)
            xdotool("mousemove", str(px - 3), str(py - 3))
            xdotool("mousemove", str(px), str(py))
            try:
                pointer = wait_until(
                    lambda: self.js("return window.__pointer;"), 3, "the pointer", step=0.2
                )
            except HarnessError:
                continue
            return (px - pointer[2], py - pointer[3])
        raise HarnessError("the pointer never reached the page")

    def window_geometry(self):
        out = subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", self.win],
            capture_output=True,
            text=True,
            timeout=30,
        ).stdout
        g = dict(line.split("=", 1) for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def test_a_mails_fixed_box_and_hidden_style_stay_inside_its_frame(self):
        tracker = signin.SERVERS.control("urls")["tracker"]
        # A link the sender placed over the whole window, and a style that hides url( behind an
        # escape ended by CR LF (CSS reads "\75" CR LF "rl(" as "url(").
        html = (
            "<p>Hallo Anna,</p>"
            '<div id="crlf" style="width: 40px; height: 20px; background-image:\\75&#13;&#10;rl(%s/crlf.png)">a</div>'
            '<div id="crlf2" style="width: 40px; height: 20px; background:u\\72&#13;&#10;l(%s/crlf2.png)">b</div>'
            '<a id="grab" href="https://evil.example/grab" style="position: fixed; inset: 0; display: block;'
            ' z-index: 2147483647; background: rgba(255, 0, 0, 0.2)">Hier</a>' % (tracker, tracker)
            + "".join(
                "<p>Absatz %d mit etwas Text, damit der Verlauf rollt.</p>" % i for i in range(80)
            )
        )
        serve_thread_of_one_mail("Hallo", html)
        self.sign_in()
        self.wait_for("[data-testid=mail-card]", "the mail card")
        self.js("return click('[data-testid=mail-card]');")
        self.wait_for("[data-mail-id=m2]", "the mail in the inbox")
        self.js("return (document.querySelectorAll('[data-mail-id=m2] button')[1].click(), 1);")
        # The mail's own elements, wherever they are drawn (in the page or in a frame of the body).
        mail = (
            "const inMail = (sel) => { const b = $('[data-testid=mail-body]'); if (!b) return null;"
            " for (const d of [document, ...[...b.querySelectorAll('iframe')].map((f) => f.contentDocument)])"
            "   { const el = d && d.querySelector(sel); if (el) return el; } return null; };"
        )
        self.wait_js("(() => { %s return !!inMail('#grab'); })()" % mail, "the mail's body")
        styles = self.js(
            mail + "return ['#crlf', '#crlf2'].map((s) => { const el = inMail(s);"
            " return el.ownerDocument.defaultView.getComputedStyle(el).backgroundImage; });"
        )
        for b in styles:
            self.assertNotIn(tracker, b, "the style scanner reads the escape as CSS does")
        frame = "$('[data-testid=mail-body]')"
        self.wait_js(
            "%s.getBoundingClientRect().height > 1200" % frame, "the body at its content's height"
        )
        # The thread scrolled, as a reader does: the app's controls still take their own clicks.
        self.js(
            "const f = %s; let s = f.parentElement;"
            "while (s && !(s.scrollHeight > s.clientHeight + 10 && getComputedStyle(s).overflowY !== 'visible'))"
            "  s = s.parentElement;"
            "if (s) s.scrollTop = 400; return 1;" % frame
        )
        hits = self.js(
            "const at = (el) => { const r = el.getBoundingClientRect();"
            "  return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); };"
            "const own = (sel) => { const el = $(sel); return !!el && at(el) !== null && el.contains(at(el)); };"
            "return { archive: own('[data-testid=mail-archive]'),"
            "  top: !$('[data-testid=mail-body]').contains(document.elementFromPoint(innerWidth / 2, 8)) };"
        )
        self.assertEqual(hits, {"archive": True, "top": True})
        # A real click on "Archivieren" archives the mail and opens nothing.
        ox, oy = self.screen_offset()
        r = self.js(
            "const r = $('[data-testid=mail-archive]').getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2];"
        )
        xdotool("mousemove", str(int(ox + r[0])), str(int(oy + r[1])))
        xdotool("click", "1")
        wait_until(
            lambda: signin.SERVERS.requests("knowledge", "/mail/archive"),
            30,
            "the archive request",
            step=0.2,
        )
        archived = [
            json.loads(r["body"]) for r in signin.SERVERS.requests("knowledge", "/mail/archive")
        ]
        self.assertEqual([a["graph_id"] for a in archived], ["g-m2"])
        self.assertFalse(
            [l for l in self.m.lines() if "evil.example" in l], "the sender's link was not opened"
        )
        self.assertEqual(
            [r["path"] for r in signin.SERVERS.control("requests") if r["server"] == "tracker"], []
        )
        signin.SERVERS.control("recover", {"prefix": "/mails/thread"})

    def test_a_mail_built_to_freeze_the_window_opens_and_the_window_keeps_answering(self):
        # Six hundred kilobytes that backtracking patterns read again from every position: open
        # images never closed, cid references never closed, one line of blanks before its last
        # character. Read once, they take milliseconds; read again per position, minutes.
        body = "![" * 100000 + "\n" + "(cid:" * 40000 + "\n" + " " * 200000 + "x"
        serve_thread_of_one_mail(body)
        self.sign_in()
        self.wait_for("[data-testid=rec-control]", "the recording control")
        self.wait_for("[data-testid=mail-card]", "the mail card")
        self.js("return click('[data-testid=mail-card]');")
        self.wait_for("[data-mail-id=m2]", "the mail in the inbox")
        # The page's own clock: the longest a 50 ms timer had to wait from here on.
        self.js(
            "window.__gap = 0; let last = performance.now();"
            "window.__tick = setInterval(() => { const now = performance.now();"
            "  window.__gap = Math.max(window.__gap, now - last); last = now; }, 50); return 1;"
        )
        self.js("return (document.querySelectorAll('[data-mail-id=m2] button')[1].click(), 1);")
        self.wait_for(
            "[data-testid=mail-body] [data-testid=mail-more]",
            "the body's first part with its more button",
        )
        shown = self.js("return $('[data-testid=mail-body]').textContent.length;")
        self.assertLess(shown, 60000, "a bounded part of the body is drawn at once")
        self.js("return click('[data-testid=mail-more]');")
        self.wait_js(
            "$('[data-testid=mail-body]').textContent.length > %d" % shown,
            "the next part of the body",
        )
        self.wait_for("[data-testid=rec-control]", "the recording control, still there")
        gap = self.js("clearInterval(window.__tick); return window.__gap;")
        # Minutes with the old patterns; a loaded machine still stays far below this.
        self.assertLess(gap, 10000, "the page's main thread never stood still for long")
        signin.SERVERS.control("recover", {"prefix": "/mails/thread"})

    def test_a_recorded_meeting_opens_its_recap_and_preparation_windows(self):
        self.sign_in()
        self.wait_for("[data-testid=today-event]", "today's events")
        self.js(
            "return ([...document.querySelectorAll('[data-testid=today-event]')]"
            ".find((b) => b.textContent.includes('Kundengespräch Berg')).click(), 1);"
        )
        self.wait_for("[data-testid=event-recap]", "the recap button of the recorded meeting")
        self.js("return click('[data-testid=event-recap]');")
        recap = self.m.page_for("recap")
        kern = wait_until(
            lambda: recap.evaluate(
                "document.querySelector('[data-testid=summary]') && document.querySelector('[data-testid=summary]').textContent",
                reads_only=True,
            ),
            30,
            "the recap's summary",
            step=0.3,
        )
        self.assertIn("Nordlicht", kern)
        looks = signin.SERVERS.requests("knowledge", "/calendar/recording")
        self.assertEqual(
            [(r["query"]["window"], r["query"]["event_id"]) for r in looks][:1], [("900", "ext-e2")]
        )

        self.js("return click('[data-testid=event-prepare]');")
        self.m.page_for("vorbereiten")


def main():
    signin.run("e2e_inbox.py")


if __name__ == "__main__":
    main()
