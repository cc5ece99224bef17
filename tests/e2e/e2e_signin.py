"""Sign-in and the new user's onboarding in the real marlix main window against the fake servers.

    with_xvfb.sh python3 e2e_signin.py <path to marlix> <path to the web folder>

The fake servers (knowledge server and control plane) run on free loopback ports of their own;
the program hands their addresses to its pages (MARLIX_TEST_KNOWLEDGE_URL and
MARLIX_TEST_CONTROL_PLANE_URL, which only a build with the test hooks reads). The test ends with
exit code 77 (skipped) when node is missing. The page is driven through
WebKit's remote inspector as a user would: values typed into the fields (with input events, so
React sees them) and buttons clicked.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from marlix_harness import (
    PAGE_LOADED_MAIN,
    WEB_PROCESS_ENDED,
    HarnessError,
    Home,
    Marlix,
    end_process,  # noqa: E402
    free_port,
    keep_artifact,
    set_storage,
    wait_until,
)

BINARY = None
WEB_DIR = None
SKIPPED = 77
KNOWLEDGE_PORT = free_port()
CONTROL_PORT = free_port()
KNOWLEDGE_URL = "http://127.0.0.1:%d" % KNOWLEDGE_PORT
CONTROL_URL = "http://127.0.0.1:%d" % CONTROL_PORT
SIGN_IN_CODE = "123456"
INVITE_CODE = "MLX-DEMO2026"
SESSION_KEYS = ("orvix-server-url", "orvix-session-token", "orvix-workspace-id", "orvix-user-id")
USER = "anna@example.com"
# What a sign-in leaves in the page's storage, in German and with the tour seen: the tests that
# start signed in put it there and reload.
SIGNED_IN = {
    "orvix-server-url": KNOWLEDGE_URL,
    "orvix-session-token": "tok-e2e",
    "orvix-workspace-id": "ws-demo",
    "orvix-user-id": USER,
    "marlix.locale": "de",
    "marlix.tour.v3": "1",
}

# Small DOM helpers put in front of every expression. `type` goes through the native value setter
# and fires an input event, which is what React listens to; `click` fails loudly on a missing or
# disabled element, so a step that cannot happen is not silently skipped.
PAGE_HELPERS = r"""
const $ = (sel) => document.querySelector(sel);
const need = (sel) => { const el = $(sel); if (!el) throw new Error("no element " + sel); return el; };
const type = (sel, text) => {
  const el = need(sel);
  el.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, text);
  el.dispatchEvent(new Event("input", { bubbles: true }));
  return el.value;
};
const click = (sel) => {
  const el = need(sel);
  if (el.disabled) throw new Error("disabled: " + sel);
  el.click();
  return true;
};
const buttonByText = (text) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text) || null;
const clickText = (text) => {
  const b = buttonByText(text);
  if (!b) throw new Error("no button " + JSON.stringify(text));
  if (b.disabled) throw new Error("disabled: " + JSON.stringify(text));
  b.click();
  return true;
};
const session = () => Object.fromEntries(%s.map((k) => [k, localStorage.getItem(k)]));
""" % json.dumps(
    list(SESSION_KEYS)
)


# The fake servers are on loopback: never through a proxy from the environment.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class FakeServers:
    """The web application's fake control plane and knowledge server, as one node process."""

    def __init__(self, web_dir):
        self.ctl_port = free_port()
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [
                "node",
                os.path.join(web_dir, "tests", "fake-servers", "main.mjs"),
                "--knowledge",
                str(KNOWLEDGE_PORT),
                "--control",
                str(CONTROL_PORT),
                "--ctl",
                str(self.ctl_port),
            ],
            cwd=web_dir,
            stdout=self.log,
            stderr=subprocess.STDOUT,
        )
        try:
            wait_until(self._ready, 30, "the fake servers")
        except BaseException:
            self.stop()
            raise

    def _ready(self):
        if self.proc.poll() is not None:
            raise HarnessError(
                "the fake servers ended (%s):\n%s" % (self.proc.returncode, self.output())
            )
        try:
            self.control("reset")
            return True
        except OSError:
            return False

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def control(self, what, body=None):
        req = urllib.request.Request(
            "http://127.0.0.1:%d/__control/%s" % (self.ctl_port, what),
            data=json.dumps(body or {}).encode(),
            method="POST",
            headers={"Content-Type": "application/json"},
        )
        with DIRECT.open(req, timeout=10) as r:
            return json.loads(r.read().decode())

    def requests(self, server, path):
        return [r for r in self.control("requests") if r["server"] == server and r["path"] == path]

    def upload_completions(self):
        """The requests that complete a recording's resumable upload."""
        return [
            r
            for r in self.control("requests")
            if r["server"] == "knowledge"
            and r["method"] == "POST"
            and r["path"].startswith("/recording/upload/")
            and r["path"].endswith("/complete")
        ]

    def stop(self):
        end_process(self.proc, 15)
        keep_artifact("fake-servers.log", self.output())
        self.log.close()


SERVERS = None


def setUpModule():
    global SERVERS
    SERVERS = FakeServers(WEB_DIR)


def tearDownModule():
    if SERVERS:
        SERVERS.stop()


class MainWindowTest:
    """A marlix of its own for each test, its main window's page driven through the inspector.
    Mixed into a unittest.TestCase (it is none itself, so a module importing it runs no tests of
    this one)."""

    # What `js` puts in front of every function body.
    page_helpers = PAGE_HELPERS

    def setUp(self):
        SERVERS.control("reset")
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.m = Marlix(BINARY, self.home, inspector=True)
        self.addCleanup(self._stop_marlix)
        self.m.wait_line(PAGE_LOADED_MAIN)
        self.win = self.m.main_window()
        self.page = None

    def tearDown(self):
        # A web process that ends is loaded again by the window: the test may then go on in a fresh
        # document (and pass or fail for the wrong reason), so its end fails the test by name.
        ended = [l for l in self.m.lines() if WEB_PROCESS_ENDED in l]
        self.assertEqual(ended, [], "the page's web process ended during the test")

    def recent_output(self, count=25):
        """The program's last log lines without the network and GLib debug chatter."""
        lines = [l for l in self.m.lines() if "][DEBUG][glib]" not in l]
        return "\n".join(lines[-count:])

    def knowledge_paths(self, count=30):
        """The last requests the knowledge server was sent, as method and path."""
        reqs = [r for r in SERVERS.control("requests") if r["server"] == "knowledge"]
        return ", ".join("%s %s" % (r["method"], r["path"]) for r in reqs[-count:])

    def _stop_marlix(self):
        self.m.stop()
        keep_artifact("%s.log" % self.id(), self.m.output())

    def js(self, body, reads_only=False, page=None):
        """Runs a function body with the helpers in a page (the main window's unless another is
        given); its return value comes back."""
        if page is None:
            if self.page is None:
                self.page = self.m.page_for("main")
            page = self.page
        return page.evaluate(
            "(() => { %s\n%s })()" % (self.page_helpers, body), reads_only=reads_only
        )

    def wait_js(self, condition, what, timeout=30):
        """Polls an expression in the page until it is truthy; returns its value."""
        last = []

        def check():
            try:
                return self.js("return (%s);" % condition)
            except HarnessError as e:  # a navigation in between: ask the new document again
                last[:] = [str(e)]
                return None

        try:
            return wait_until(check, timeout, what, step=0.2)
        except HarnessError:
            body = self.js("return document.body ? document.body.innerText.slice(0, 1500) : ''")
            raise HarnessError(
                "timed out waiting for %s (%s); the page shows:\n%s\nthe knowledge server was "
                "asked for: %s\nthe log ends:\n%s"
                % (what, "; ".join(last), body, self.knowledge_paths(), self.recent_output())
            ) from None

    def wait_for(self, selector, what=None, timeout=30):
        self.wait_js("!!$(%s)" % json.dumps(selector), what or selector, timeout)

    def reload_and_wait(self, selector):
        """Reloads the page and waits for the selector in the new document."""
        self.js("window.__beforeReload = 1; setTimeout(() => location.reload(), 50); return 1;")
        self.wait_js(
            "!window.__beforeReload && !!$(%s)" % json.dumps(selector),
            selector + " after the reload",
        )

    def sign_in(self, selector):
        """Starts signed in: the sign-in's keys into the page's storage, then a reload into the
        workspace until the selector shows."""
        self.js("%s; return 1;" % set_storage(SIGNED_IN))
        self.reload_and_wait(selector)


class SignInInTheMainWindow(MainWindowTest, unittest.TestCase):
    def choose_german(self):
        self.wait_for('[data-phase="language"]', "the language step")
        self.js('return clickText("Deutsch");')
        self.wait_for('[data-phase="intro"]', "the intro")
        self.assertEqual(self.js('return localStorage.getItem("marlix.locale");'), "de")
        self.assertEqual(self.js("return document.documentElement.lang;"), "de")

    def session(self):
        return self.js("return session();", reads_only=True)

    def assert_signed_in_as(self, user):
        """The session keys a sign-in at the fake servers stores; returns them."""
        keys = self.session()
        self.assertEqual(keys["orvix-server-url"], KNOWLEDGE_URL)
        self.assertRegex(keys["orvix-session-token"] or "", r"^tok-[0-9a-f]+$")
        self.assertEqual(keys["orvix-workspace-id"], "ws-demo")
        self.assertEqual(keys["orvix-user-id"], user)
        return keys

    # --- the tests -------------------------------------------------------------------------

    def test_new_user_goes_through_the_onboarding_into_the_workspace(self):
        self.assertEqual(self.js("return location.origin;"), "marlix://localhost")
        self.choose_german()

        self.js('return click("[data-testid=get-started]");')
        self.wait_for("[data-testid=invite-input]", "the invite step")
        self.assertEqual(
            self.js('return type("[data-testid=invite-input]", "mlx-demo2026");'),
            INVITE_CODE,
            "the typed code reaches the page's state upper-cased",
        )
        self.js('return click("[data-testid=invite-submit]");')
        self.wait_for('[data-phase="consent"]', "the consent step")

        for i in range(5):
            self.js('return click("[data-testid=consent-row-%d]");' % i)
        self.assertTrue(
            self.js('return $("[data-testid=consent-cta]").disabled;'),
            "the terms cannot be accepted with five of six rows",
        )
        self.js('return click("[data-testid=consent-row-5]");')
        self.wait_js('!$("[data-testid=consent-cta]").disabled', "the enabled consent button")
        self.js('return click("[data-testid=consent-cta]");')
        self.wait_for('[data-phase="about"]', "the about step")
        self.assertEqual(
            self.js('return localStorage.getItem("marlix-pending-invite-code");'), INVITE_CODE
        )

        self.js('return click("[data-testid=about-continue]");')
        self.wait_for('[data-question="email"] [data-testid=answer-input]', "the e-mail question")
        self.js('return type("[data-testid=answer-input]", "Neu.Nutzerin@Example.com");')
        self.wait_js('!$("[data-testid=answer-submit]").disabled', "a submittable address")
        self.js('return click("[data-testid=answer-submit]");')

        self.wait_for("[data-testid=code-input]", "the code field")
        self.assertIn("neu.nutzerin@example.com", self.js("return document.body.innerText;"))
        self.js('return type("[data-testid=code-input]", "000000");')
        self.wait_js('!$("[data-testid=answer-submit]").disabled', "a submittable code")
        self.js('return click("[data-testid=answer-submit]");')
        self.wait_js(
            '$("[data-testid=question-error]") && $("[data-testid=question-error]")'
            '.textContent.includes("Falscher Code. Bitte erneut eingeben.")',
            "the wrong-code message",
        )
        self.assertEqual(self.session()["orvix-user-id"], None, "a wrong code signs nobody in")

        self.js('return type("[data-testid=code-input]", "%s");' % SIGN_IN_CODE)
        self.wait_js('!$("[data-testid=answer-submit]").disabled', "a submittable code")
        self.js('return click("[data-testid=answer-submit]");')
        self.wait_for('[data-question="name"]', "the name question after sign-in")

        keys = self.assert_signed_in_as("neu.nutzerin@example.com")
        self.assertIsNone(self.js('return localStorage.getItem("marlix-pending-invite-code");'))

        sent = [json.loads(r["body"]) for r in SERVERS.requests("control", "/auth/send-code")]
        self.assertEqual(sent, [{"email": "neu.nutzerin@example.com", "invite_code": INVITE_CODE}])
        verified = [json.loads(r["body"]) for r in SERVERS.requests("control", "/auth/verify-code")]
        self.assertEqual([v["code"] for v in verified], ["000000", SIGN_IN_CODE])

        # A new user's account waits for its first sources: after a reload the home page asks
        # the knowledge server and routes the signed-in user back to the questions.
        self.reload_and_wait('[data-question="name"]')
        self.assertEqual(self.session(), keys)
        statuses = SERVERS.requests("knowledge", "/onboard/neu.nutzerin%40example.com/status")
        self.assertTrue(statuses, "the home page asked for the onboarding state")

        # The rest of the questions, each answered by typing or by its suggestions.
        def answer(qid, text):
            self.wait_for(
                '[data-question="%s"] [data-testid=answer-input]' % qid, "the question " + qid
            )
            self.js('return type("[data-testid=answer-input]", %s);' % json.dumps(text))
            self.wait_js(
                '!$("[data-testid=answer-submit]").disabled', "a submittable answer to " + qid
            )
            self.js('return click("[data-testid=answer-submit]");')

        def chips(qid, names):
            self.wait_for(
                '[data-question="%s"] [data-testid=chip]' % qid, "the suggestions of " + qid
            )
            for n in names:
                self.js(
                    'return [...document.querySelectorAll("[data-testid=chip]")]'
                    ".find((b) => b.textContent.trim() === %s).click(), true;" % json.dumps(n)
                )
            self.wait_js(
                '!$("[data-testid=answer-submit]").disabled', "a submittable answer to " + qid
            )
            self.js('return click("[data-testid=answer-submit]");')

        answer("name", "Nina Neu")
        answer("company", "Nordlicht GmbH")
        chips("role", ["Founder", "Vertrieb"])
        answer("collaborators", "Technik")
        chips("tools", ["Outlook"])
        chips("expectations", ["Meetings zusammenfassen"])
        chips("preference:tone", ["Kurz & direkt"])

        # Connecting a source opens its consent page outside the application; whether a browser
        # for the test's user opens it (or fails to) is the machine's. The test stands in for the
        # user in that browser and visits the consent page of the connection the page started.
        self.wait_for("[data-testid=tile-m365]", "the source tiles")
        self.assertTrue(self.js('return $("[data-testid=apps-finish]").disabled;'))
        self.js('return click("[data-testid=tile-m365]");')
        flows = wait_until(
            lambda: [f for f in SERVERS.control("oauth-flows") if f["kind"] == "m365"],
            30,
            "the started connection",
        )
        consent = "http://127.0.0.1:%d/oauth/consent?state=%s" % (KNOWLEDGE_PORT, flows[0]["token"])
        with DIRECT.open(consent, timeout=10) as r:
            self.assertEqual(r.status, 200)
        self.wait_js(
            '$("[data-testid=apps-finish]").textContent === "Fertig · 1 verbunden"',
            "the connected source",
        )
        self.js('return click("[data-testid=apps-finish]");')

        # The wait for the first indexing, then the workspace. The server takes another service
        # key than the one built into the pages, as a real server does after its key changed: it
        # refuses the completion notice with 401, and that must not end the new user's session.
        SERVERS.control("service-key", {"key": "the-servers-own-key"})
        self.wait_for("[data-testid=waiting]", "the waiting step")
        self.wait_js('document.body.innerText.includes("Microsoft 365")', "the sync row")
        self.wait_for(
            '[data-ready="1"] [data-testid=waiting-start]', "the ready workspace", timeout=60
        )
        wait_until(
            lambda: SERVERS.requests("knowledge", "/onboarding/notify-done"),
            30,
            "the completion notice",
        )
        self.js('return click("[data-testid=waiting-start]");')
        self.wait_for("[data-testid=workspace]", "the workspace")
        time.sleep(3)
        self.wait_for(
            "[data-testid=workspace]", "the workspace, still there after the refused notice"
        )
        self.assertEqual(self.session(), keys, "the refused notice left the sign-in as it was")
        self.m.wait_line("401 ohne Sitzung ignoriert")

        facts = [
            json.loads(r["body"])["facts"]
            for r in SERVERS.requests("knowledge", "/user/facts")
            if r["method"] == "POST" and "name" in json.loads(r["body"])["facts"]
        ]
        self.assertEqual(
            facts,
            [
                {
                    "name": "Nina Neu",
                    "company": "Nordlicht GmbH",
                    "role": "Founder, Vertrieb",
                    "collaborators": "Technik",
                    "tools": "Outlook",
                    "expectations": "Meetings zusammenfassen",
                    "preference:tone": "Kurz & direkt",
                }
            ],
        )
        done = SERVERS.requests("knowledge", "/onboarding/notify-done")
        self.assertEqual([r["method"] for r in done], ["POST"], "one completion notice")

    def test_invited_user_signs_in_with_the_short_form_and_reaches_the_workspace(self):
        self.choose_german()
        self.js('return click("[data-testid=already-in]");')
        self.wait_for("[data-testid=signin-email]", "the sign-in form")
        self.js('return type("[data-testid=signin-email]", "Anna@Example.com");')
        self.js('return clickText("Code senden");')
        self.wait_for("[data-testid=code-input]", "the code field")
        self.js('return type("[data-testid=code-input]", "%s");' % SIGN_IN_CODE)
        self.js("window.__beforeSignIn = 1; return 1;")
        self.js('return clickText("Verifizieren");')

        # The sign-in reloads the window at "/", and the home page shows the workspace.
        self.wait_js(
            '!window.__beforeSignIn && !!$("[data-testid=workspace] [data-chat-input]")',
            "the workspace",
        )
        self.js('return click("[data-testid=account-button]");')
        self.wait_for("[data-testid=account-email]", "the account menu")
        self.assertEqual(
            self.js('return $("[data-testid=account-email]").textContent;'), "anna@example.com"
        )
        self.assertEqual(self.js("return location.href;"), "marlix://localhost/")
        self.assert_signed_in_as("anna@example.com")

        # Signing out clears the session and returns to the onboarding.
        self.js('return click("[data-testid=sign-out]");')
        self.wait_for("[data-testid=onboarding]", "the onboarding after sign-out")
        self.assertEqual(self.session(), {k: None for k in SESSION_KEYS})


def run(script, skip_reason=None):
    """Runs the tests of a window-test module against the fake servers on their own ports.

    BINARY and WEB_DIR come from the command line; a module that imports `setUpModule` and
    `tearDownModule` from here has the fake servers in SERVERS of this module, and every program it
    starts is told their addresses. The exit code is 77 (skipped) when `skip_reason` returns a
    reason or without node.
    """
    global BINARY, WEB_DIR
    if len(sys.argv) < 3:
        sys.exit("usage: %s <path to marlix> <path to the web folder>" % script)
    BINARY = os.path.abspath(sys.argv.pop(1))
    WEB_DIR = os.path.abspath(sys.argv.pop(1))
    reason = skip_reason() if skip_reason else None
    if reason:
        print("skipped: " + reason)
        sys.exit(SKIPPED)
    if not shutil.which("node"):
        print("skipped: node is missing (the fake servers need it)")
        sys.exit(SKIPPED)
    os.environ["MARLIX_TEST_KNOWLEDGE_URL"] = KNOWLEDGE_URL
    os.environ["MARLIX_TEST_CONTROL_PLANE_URL"] = CONTROL_URL
    unittest.main(verbosity=2)


if __name__ == "__main__":
    run("e2e_signin.py")
