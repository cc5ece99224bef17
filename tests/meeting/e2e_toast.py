"""The meeting prompt window of the real marlix program: exactly the size the page asks for,
resizable below GTK's 200, and it takes no focus.

    with_xvfb.sh python3 e2e_toast.py <path to marlix>
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from marlix_harness import HarnessError, Home, Marlix, wait_until  # noqa: E402

BINARY = None


def geometry(win):
    out = subprocess.run(
        ["xwininfo", "-id", win], capture_output=True, text=True, timeout=30
    ).stdout
    size = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Width", "Height"):
            size[key] = int(value)
    return size.get("Width"), size.get("Height")


class Prompt(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.m = Marlix(BINARY, self.home, inspector=True)

    def tearDown(self):
        self.m.stop()
        self.home.cleanup()

    def windows(self):
        out = subprocess.run(
            ["xdotool", "search", "--pid", str(self.m.pid)],
            capture_output=True,
            text=True,
            timeout=30,
        ).stdout
        return out.split()

    def test_prompt_has_the_size_the_page_asks_for_and_takes_no_focus(self):
        self.m.main_window(60)
        main = self.m.page_for("main", 60)
        main.evaluate(
            "window.__MARLIX__.invoke('meeting_toast_show', {payload: "
            "{kind: 'detected', provider: 'zoom', providerName: 'Zoom'}}).then(() => 1)"
        )
        self.m.wait_line("page loaded: meeting-toast", 60)
        toast = wait_until(
            lambda: next((w for w in self.windows() if geometry(w)[0] == 420), None),
            30,
            "the prompt window",
        )
        # Exactly the height the page asks for: its card column and a margin, at least 104.
        page = self.m.page_for("meeting-toast")

        def wanted():
            return page.evaluate(
                "(() => { const c = document.querySelector('[data-testid=toast-column]');"
                " return c ? Math.min(480, Math.max(104, Math.ceil(c.getBoundingClientRect().height) + 16)) : 0; })()",
                reads_only=True,
            )

        wait_until(
            lambda: wanted() and geometry(toast) == (420, wanted()),
            30,
            "a prompt as high as its page asks",
        )
        hints = subprocess.run(
            ["xprop", "-id", toast, "WM_HINTS"], capture_output=True, text=True, timeout=30
        ).stdout
        self.assertIn("Client accepts input or input focus: False", hints)

        # The prompt page sizes its window itself (a shrink lands 400 ms late, and late fonts can
        # change its card): ask again while the page's own request overtakes ours.
        def resized():
            main.evaluate(
                "window.__MARLIX__.invoke('meeting_toast_resize', {height: 150}).then(() => 1)"
            )
            try:
                wait_until(lambda: geometry(toast) == (420, 150), 3, "the prompt resized to 150")
                return True
            except HarnessError:
                return False

        wait_until(resized, 40, "the prompt resized to 150")


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
