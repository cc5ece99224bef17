"""Mail and calendar in the real marlix main window against the web application's fake servers.

    with_xvfb.sh python3 e2e_inbox.py <path to marlix> <path to the web folder>

A signed-in user with a mail account opens a hostile newsletter: in WebKit nothing of it runs and
no link or form inside it moves the window away from the application. Then the calendar opens a
recorded meeting from the today card, and its recap and preparation open in their own windows
through the native commands. Skipped (exit code 77) without node.
"""

import json
import os
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_signin as signin  # noqa: E402
from e2e_signin import DIRECT, KNOWLEDGE_URL, USER, MainWindowTest, setUpModule, tearDownModule  # noqa: E402,F401
from marlix_harness import wait_until  # noqa: E402


def connect_mail_account():
    """The demo server connects an account at once when its connection is started."""
    req = urllib.request.Request(KNOWLEDGE_URL + "/connect/m365/start", data=b"", method="POST",
                                 headers={"X-User-Id": USER, "Authorization": "Bearer tok-e2e"})
    with DIRECT.open(req, timeout=10) as r:
        return json.loads(r.read().decode())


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
        self.wait_for("#weblink", "the newsletter's body")
        start = self.js("return location.href;")
        found = self.js(
            "const b = $('[data-testid=mail-body]');"
            "return { script: b.querySelectorAll('script, form, input, iframe, svg, style, meta').length,"
            "  handlers: [...b.querySelectorAll('*')].filter((n) => [...n.attributes].some((a) => a.name.startsWith('on'))).length,"
            "  jsHref: $('#jslink').getAttribute('href'), relHref: $('#relativelink').getAttribute('href') };")
        self.assertEqual(found, {"script": 0, "handlers": 0, "jsHref": None, "relHref": None})
        # Remote content stays out while the mail is read, also behind a comment opener inside a
        # string or an unquoted url(): none of it is in the engine's styles, and the bar offers it.
        tracker = signin.SERVERS.control("urls")["tracker"]
        backgrounds = self.js("return ['#remotebg', '#commentbg', '#commentbg2']"
                              ".map((s) => getComputedStyle($(s)).backgroundImage);")
        for b in backgrounds:
            self.assertNotIn(tracker, b)
        self.assertTrue(self.js("return !!$('[data-testid=mail-remote-bar]');"), "the bar offers the remote content")
        self.assertEqual([r["path"] for r in signin.SERVERS.control("requests") if r["server"] == "tracker"], [],
                         "nothing of the mail reached the third party")
        for sel in ("#clickme", "#jslink", "#relativelink", "#weblink", "#maillink"):
            self.js("return click(%s);" % json.dumps(sel))
        self.wait_js("document.querySelectorAll('[data-testid=mail-row]').length === 4", "the list still shown")
        self.assertEqual(self.js("return location.href;"), start, "the window did not navigate")
        self.assertIsNone(self.js("return window.__pwned ?? null;"), "nothing of the mail ran")
        # The plain body with a script-looking text and a javascript: link.
        self.js("return (document.querySelectorAll('[data-mail-id=m4] button')[1].click(), 1);")
        self.wait_js("$('[data-testid=mail-body]') && $('[data-testid=mail-body]').textContent.includes('die Seite')",
                     "the plain body")
        self.js("return ([...$('[data-testid=mail-body]').querySelectorAll('a')].forEach((a) => a.click()), 1);")
        self.assertEqual(self.js("return location.href;"), start, "still the application's page")
        self.assertIsNone(self.js("return window.__pwned ?? null;"))
        self.assertEqual(self.js("return $('[data-testid=mail-body]').querySelectorAll('script').length;"), 0)

    def test_a_recorded_meeting_opens_its_recap_and_preparation_windows(self):
        self.sign_in()
        self.wait_for("[data-testid=today-event]", "today's events")
        self.js("return ([...document.querySelectorAll('[data-testid=today-event]')]"
                ".find((b) => b.textContent.includes('Kundengespräch Berg')).click(), 1);")
        self.wait_for("[data-testid=event-recap]", "the recap button of the recorded meeting")
        self.js("return click('[data-testid=event-recap]');")
        recap = self.m.page_for("recap")
        kern = wait_until(lambda: recap.evaluate(
            "document.querySelector('[data-testid=summary]') && document.querySelector('[data-testid=summary]').textContent",
            reads_only=True), 30, "the recap's summary", step=0.3)
        self.assertIn("Nordlicht", kern)
        looks = signin.SERVERS.requests("knowledge", "/calendar/recording")
        self.assertEqual([(r["query"]["window"], r["query"]["event_id"]) for r in looks][:1], [("900", "ext-e2")])

        self.js("return click('[data-testid=event-prepare]');")
        self.m.page_for("vorbereiten")


def main():
    signin.run("e2e_inbox.py")


if __name__ == "__main__":
    main()
