"""A recording left over from an earlier run is offered again in the real marlix main window and
uploaded from there, against the web application's fake servers.

    with_xvfb.sh python3 e2e_account.py <path to marlix> <path to the web folder>

The test puts a stopped recording that was never uploaded ("mixed.wav" and "meta.json", no
"uploaded.json") into the recordings folder before marlix starts. The signed-in workspace hands the
upload credentials to the native side, lists the left-over recordings and shows the banner "Aufnahme
nicht hochgeladen: …"; "Erneut versuchen" uploads it through the native retry command, after which
the folder holds "uploaded.json", the fake knowledge server has the upload and the banner is gone.

Skipped (exit code 77) without node.
"""

import json
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_signin  # noqa: E402
from e2e_signin import KNOWLEDGE_URL, SIGNED_IN, setUpModule, tearDownModule  # noqa: E402,F401
from call_app import write_tone  # noqa: E402
from marlix_harness import (
    IDENTIFIER,
    PAGE_LOADED_MAIN,
    HarnessError,
    Home,
    Marlix,  # noqa: E402
    keep_artifact,
    set_storage_and_reload,
    wait_until,
)

TITLE = "Kundengespräch Nordlicht"
BANNER = "document.querySelector('[data-testid=status-banner]')"


def fake_browser(home):
    """Makes a script the user's browser for http(s) links; returns the file it writes the links to."""
    opened = os.path.join(home.root, "opened-links.txt")
    script = os.path.join(home.root, "fake-browser")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> %s\n" % shlex.quote(opened))
    os.chmod(script, 0o755)
    apps = os.path.join(home.home, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write(
            "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=%s %%u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % script
        )
    config = os.path.join(home.home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write(
            "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
            "x-scheme-handler/https=fake-browser.desktop\n"
        )
    return opened


def left_over_recording(home, seconds=None):
    """A stopped recording as the recording commands leave it when its upload failed; `seconds`
    gives a track's length (5 s unless named)."""
    folder = os.path.join(
        home.home,
        ".cache",
        IDENTIFIER,
        "recordings",
        "session-20261215T090000",
        "2026-12-15-090000-kundengesprach-nordlicht",
    )
    os.makedirs(folder)
    for track in ("mic.wav", "sys.wav", "mixed.wav"):
        write_tone(os.path.join(folder, track), seconds=(seconds or {}).get(track, 5))
    meta = {
        "title": TITLE,
        "started_at": "2026-12-15T09:00:00+00:00",
        "ended_at": "2026-12-15T09:00:05+00:00",
        "mic_device": "Test-Mikrofon",
        "sys_device": "Systemaudio",
        "mic_sample_rate": 48000,
        "sys_sample_rate": 48000,
        "mic_peak_dbfs": -6.3,
        "sys_peak_dbfs": -6.3,
        "duration_seconds": 5.0,
    }
    with open(os.path.join(folder, "meta.json"), "w", encoding="utf-8") as f:
        json.dump(meta, f, ensure_ascii=False, indent=2)
    return folder


class AccountFlowsInTheMainWindow(unittest.TestCase):
    """One signed-in main window for both flows (a start of the window is the slow part)."""

    @classmethod
    def setUpClass(cls):
        e2e_signin.SERVERS.control("reset")
        cls.home = Home()
        cls.folder = left_over_recording(cls.home)
        cls.opened = fake_browser(cls.home)
        cls.m = Marlix(e2e_signin.BINARY, cls.home, inspector=True)
        try:
            cls.sign_in()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.m.stop()
        keep_artifact("%s.log" % cls.__name__, cls.m.output())
        cls.home.cleanup()

    @classmethod
    def js(cls, expression):
        """Evaluates in the main window's page, found again each time (the page reloads)."""
        return cls.m.page_for("main", 60).evaluate(expression)

    @classmethod
    def wait_js(cls, expression, what, timeout=60):
        return cls.m.wait_page("main", expression, what, timeout)

    @classmethod
    def sign_in(cls):
        cls.m.wait_line(PAGE_LOADED_MAIN)
        cls.js(set_storage_and_reload(SIGNED_IN))

    def test_the_banner_offers_the_left_over_recording_and_uploads_it(self):
        text = self.wait_js(
            "%s && %s.dataset.kind === 'failed' && %s.textContent" % (BANNER, BANNER, BANNER),
            "the failed-upload banner",
        )
        self.assertIn("Aufnahme nicht hochgeladen: " + TITLE, text)
        stored = json.loads(self.js("localStorage.getItem('marlix:failed-recordings')"))
        self.assertEqual([r["id"] for r in stored], [self.folder])
        self.assertEqual(stored[0]["title"], TITLE)

        self.js("(document.querySelector('[data-testid=status-banner-action]').click(), 1)")
        # The banner hides while the retry runs; the upload has ended when the folder is marked.
        marker = os.path.join(self.folder, "uploaded.json")
        try:
            wait_until(lambda: os.path.exists(marker), 120, "uploaded.json", step=0.3)
        except HarnessError:
            raise HarnessError("no upload; log:\n%s" % self.m.output()[-4000:]) from None
        self.wait_js(
            "!%s && localStorage.getItem('marlix:failed-recordings') === '[]'" % BANNER,
            "the banner to stay away after the upload",
        )
        inits = e2e_signin.SERVERS.requests("knowledge", "/recording/upload/init")
        done = e2e_signin.SERVERS.upload_completions()
        self.assertEqual((len(inits), len(done)), (1, 1), "one upload, completed")

    def test_an_account_is_connected_in_the_system_browser_and_appears_after_the_poll(self):
        # Found and clicked in one look: the page may still load again after the sign-in.
        self.wait_js(
            "(b => !!b && (b.click(), true))(document.querySelector('[data-testid=header-apps]'))",
            "the workspace header",
        )
        self.wait_js(
            "!!document.querySelector('[data-testid=connector-dropbox]')", "the apps panel"
        )
        self.js("(document.querySelector('[data-testid=connector-dropbox] button').click(), 1)")
        self.wait_js(
            "!!document.querySelector('[data-testid=connect-dropbox]')", "the expanded row"
        )
        self.js("(document.querySelector('[data-testid=connect-dropbox]').click(), 1)")
        count = self.wait_js(
            "document.querySelector('[data-testid=account-dropbox-1]')"
            " && document.querySelector('[data-testid=connector-dropbox-count]').textContent",
            "the connected account",
        )
        self.assertEqual(count, "1 verbunden")

        def opened():
            if not os.path.exists(self.opened):
                return None
            with open(self.opened) as f:
                return [line.strip() for line in f if line.strip()] or None

        links = wait_until(opened, 30, "the consent page in the system browser")
        self.assertEqual(len(links), 1)
        self.assertTrue(links[0].startswith(KNOWLEDGE_URL + "/oauth/consent?state=st-"), links[0])
        token = links[0].split("state=", 1)[1]
        polls = e2e_signin.SERVERS.requests("knowledge", "/connect/oauth/poll/" + token)
        self.assertGreaterEqual(len(polls), 1, "the flow was followed by polling")
        self.js("(document.querySelector('[data-testid=apps-panel-back]').click(), 1)")


def main():
    e2e_signin.run("e2e_account.py")


if __name__ == "__main__":
    main()
