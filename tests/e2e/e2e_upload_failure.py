"""An upload that fails halfway ends on screen, in the real marlix windows, against the web
application's fake servers.

    with_xvfb.sh python3 e2e_upload_failure.py <path to marlix> <path to the web folder>

A recording left over from an earlier run ("mixed.wav" of 4 s, "mic.wav" and "sys.wav" of 3 s)
is offered by the main window's banner. The fake knowledge server takes its first block (the
mixed track, about 40 % of the bytes) and answers every later block slowly with 503. While the
retry from the banner hangs on the second block, the main window shows the progress toast and the
recording window's row "lädt hoch"; once the block has failed, the banner is back, the toast is
gone and the row offers "Senden" again.

Skipped (exit code 77) without node.
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_signin  # noqa: E402
from e2e_signin import SIGNED_IN, setUpModule, tearDownModule  # noqa: E402,F401
from e2e_account import TITLE, left_over_recording  # noqa: E402
from marlix_harness import (
    PAGE_LOADED_MAIN,
    Home,
    Marlix,
    keep_artifact,
    set_storage_and_reload,
)  # noqa: E402

BANNER = "document.querySelector('[data-testid=status-banner]')"
TOAST = "document.querySelector('[data-testid=toast-host]').dataset.current"
# The local row of the left-over recording (the server lists a sent recording of the same title).
ROW = (
    "[...document.querySelectorAll('[data-testid=rec-row][data-local=\"1\"]')]"
    ".find(r => r.textContent.includes(%r))" % TITLE
)
# The failing block waits this long before its 503, so that the windows can be looked at meanwhile.
SLOW_FAILURE_MS = 10000


class AnUploadThatFailsHalfway(unittest.TestCase):
    def setUp(self):
        e2e_signin.SERVERS.control("reset")
        e2e_signin.SERVERS.control(
            "fault",
            {
                "server": "knowledge",
                "method": "PATCH",
                "prefix": "/recording/upload/",
                "skip": 1,
                "times": -1,
                "status": 503,
                "delayMs": SLOW_FAILURE_MS,
            },
        )
        self.addCleanup(e2e_signin.SERVERS.control, "recover")
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.folder = left_over_recording(self.home, {"mixed.wav": 4, "mic.wav": 3, "sys.wav": 3})
        self.m = Marlix(e2e_signin.BINARY, self.home, inspector=True)
        self.addCleanup(self._stop)

    def _stop(self):
        self.m.stop()
        keep_artifact("%s.log" % self.id(), self.m.output())

    def js(self, label, expression):
        return self.m.page_for(label, 60).evaluate(expression)

    def wait_js(self, label, expression, what, timeout=60):
        return self.m.wait_page(label, expression, what, timeout)

    def test_a_retry_that_fails_at_40_percent_brings_back_the_banner_and_the_send_button(self):
        self.m.wait_line(PAGE_LOADED_MAIN)
        self.js("main", set_storage_and_reload(SIGNED_IN))
        self.wait_js(
            "main",
            "%s && %s.dataset.kind === 'failed'" % (BANNER, BANNER),
            "the failed-upload banner",
        )
        self.js("main", "(window.__MARLIX__.invoke('rec_open_window'), 1)")
        self.wait_js(
            "recording",
            "(%s) && !!(%s).querySelector('[data-testid=rec-send]')" % (ROW, ROW),
            "the left-over recording's row offering to send it",
        )

        self.js("main", "(document.querySelector('[data-testid=status-banner-action]').click(), 1)")
        # The first block is through, the second hangs: both windows show the upload running.
        shown = self.wait_js(
            "main",
            "!%s && /hochgeladen \\d+%%/.test(%s) && %s" % (BANNER, TOAST, TOAST),
            "the upload's progress toast",
            timeout=SLOW_FAILURE_MS / 1000,
        )
        pct = int(re.search(r"(\d+)%", shown).group(1))
        self.assertTrue(30 <= pct < 50, shown)
        meta = self.wait_js(
            "recording",
            "(%s).querySelector('[data-testid=rec-meta]').textContent.includes('lädt hoch')"
            " && !(%s).querySelector('[data-testid=rec-send]')"
            " && (%s).querySelector('[data-testid=rec-meta]').textContent" % (ROW, ROW, ROW),
            "the row uploading",
            timeout=SLOW_FAILURE_MS / 1000,
        )
        self.assertIn("lädt hoch %d %%" % pct, meta)

        # The block fails: every window goes back to the truth.
        text = self.wait_js(
            "main",
            "%s && %s.dataset.kind === 'failed' && %s.textContent" % (BANNER, BANNER, BANNER),
            "the failed-upload banner back after the failure",
        )
        self.assertIn("Aufnahme nicht hochgeladen: " + TITLE, text)
        self.wait_js("main", "!/hochgeladen \\d+%%/.test(%s)" % TOAST, "the progress toast gone")
        meta = self.wait_js(
            "recording",
            "(%s).querySelector('[data-testid=rec-send]')"
            " && (%s).querySelector('[data-testid=rec-meta]').textContent" % (ROW, ROW),
            "the row offering to send again",
        )
        self.assertIn("noch nicht gesendet", meta)
        self.assertNotIn("lädt hoch", meta)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "uploaded.json")))
        self.assertEqual(e2e_signin.SERVERS.upload_completions(), [])


def main():
    e2e_signin.run("e2e_upload_failure.py")


if __name__ == "__main__":
    main()
