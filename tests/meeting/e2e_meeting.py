"""The real marlix program notices a call application and the end of its call.

    with_xvfb.sh python3 e2e_meeting.py <path to marlix>

Needs the PulseAudio daemon of scripts/pulse-env.sh (PULSE_SERVER); skipped without it. A copy
of parecord named "zoom" records from the test microphone and plays the call application.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from call_app import CallApp, pulse_reachable  # noqa: E402
from marlix_harness import PAGE_LOADED_MAIN, Home, Marlix, keep_artifact, wait_until  # noqa: E402

BINARY = None
DETECT_ACTIVE = "MEETING-DETECT aktiv (Teams/Zoom via Mikro-Signal)"
TOAST_SHOWN = "MEETING-TOAST zeigen — kind=detected"
TOAST_FAILED = "MEETING-TOAST Build fehlgeschlagen"
WATCH_END = "MEETING-WATCH zoom: Meeting-Ende erkannt (mic) — frage nach Stop"


@unittest.skipUnless(pulse_reachable(), "no PulseAudio server (PULSE_SERVER)")
class CallDetection(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.dir = tempfile.mkdtemp(prefix="marlix-zoom-")
        self.zoom = CallApp(self.dir)
        self.m = None

    def tearDown(self):
        self.zoom.kill()
        if self.m:
            self.m.stop()
            keep_artifact("%s.log" % self.id(), self.m.output())
        self.home.cleanup()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_call_application_opens_prompt_and_its_end_is_reported(self):
        self.m = Marlix(BINARY, self.home, inspector=True)
        self.m.wait_line(DETECT_ACTIVE)
        self.m.wait_line(PAGE_LOADED_MAIN)
        main = self.m.page_for("main")  # the bridge answers with the window's label
        main.evaluate(
            "(window.__quit = [], window.__MARLIX__.listen('meeting-app-quit',"
            " function (e) { window.__quit.push(e.payload); }))"
        )

        self.zoom.start()
        self.m.wait_line(TOAST_SHOWN, timeout=20)
        self.assertIn(
            "MEETING-DETECT: aktiver zoom-Call ohne Aufnahme (pid %d)" % self.zoom.pid,
            self.m.output(),
        )
        self.assertNotIn(TOAST_FAILED, self.m.output())
        self.m.page_for("meeting-toast")

        main.evaluate(
            "window.__MARLIX__.invoke('meeting_watch_start', {provider: 'zoom', micPids: [%d]})"
            % self.zoom.pid
        )
        self.zoom.end()
        self.m.wait_line(WATCH_END, timeout=40)
        got = wait_until(
            lambda: main.evaluate("window.__quit"),
            20,
            "the meeting-app-quit event in the main page",
        )
        self.assertEqual(got, [{"provider": "zoom", "reason": "mic"}])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
