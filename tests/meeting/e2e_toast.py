"""The meeting prompt window of the real marlix program: exactly the size the page asks for,
resizable below GTK's 200, and it takes no focus.

    with_xvfb.sh python3 e2e_toast.py <path to marlix>
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from marlix_harness import Home, Marlix, wait_until  # noqa: E402

BINARY = None


def geometry(win):
    out = subprocess.run(["xwininfo", "-id", win], capture_output=True, text=True, timeout=30).stdout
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
        out = subprocess.run(["xdotool", "search", "--pid", str(self.m.pid)], capture_output=True,
                             text=True, timeout=30).stdout
        return out.split()

    def test_prompt_has_the_size_the_page_asks_for_and_takes_no_focus(self):
        self.m.main_window(60)
        wait_until(lambda: self.m.inspector.evaluate(
            "window.__MARLIX__ && window.__MARLIX__.windowLabel") == "main", 60, "the main page")
        self.m.inspector.evaluate("window.__MARLIX__.invoke('meeting_toast_show', {payload: "
                                  "{kind: 'detected', provider: 'zoom', providerName: 'Zoom'}}).then(() => 1)")
        self.m.wait_line("page loaded: meeting-toast", 60)
        toast = wait_until(lambda: next((w for w in self.windows() if geometry(w)[0] == 420), None), 30,
                           "the prompt window")
        wait_until(lambda: geometry(toast) == (420, 104), 30, "a prompt 104 high")
        hints = subprocess.run(["xprop", "-id", toast, "WM_HINTS"], capture_output=True, text=True,
                               timeout=30).stdout
        self.assertIn("Client accepts input or input focus: False", hints)
        self.m.inspector.evaluate("window.__MARLIX__.invoke('meeting_toast_resize', {height: 150}).then(() => 1)")
        wait_until(lambda: geometry(toast) == (420, 150), 30, "the prompt resized to 150")


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
