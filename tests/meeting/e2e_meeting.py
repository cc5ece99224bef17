"""The real marlix program notices a call application and the end of its call.

    with_xvfb.sh python3 e2e_meeting.py <path to marlix>

Needs the PulseAudio daemon of scripts/pulse-env.sh (PULSE_SERVER); skipped without it. A copy
of parecord named "zoom" records from the test microphone and plays the call application.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from marlix_harness import Home, Marlix, wait_until  # noqa: E402

BINARY = None
DETECT_ACTIVE = "MEETING-DETECT aktiv (Teams/Zoom via Mikro-Signal)"
TOAST_SHOWN = "MEETING-TOAST zeigen — kind=detected"
TOAST_FAILED = "MEETING-TOAST Build fehlgeschlagen"
PAGE_LOADED_MAIN = "page loaded: main marlix://localhost/"
WATCH_END = "MEETING-WATCH zoom: Meeting-Ende erkannt (mic) — frage nach Stop"


def pulse_reachable():
    if not os.environ.get("PULSE_SERVER") or not shutil.which("pactl"):
        return False
    return subprocess.run(["pactl", "info"], capture_output=True, timeout=10).returncode == 0


def zoom_streams(pid):
    out = subprocess.run(["pactl", "list", "source-outputs"], capture_output=True, text=True,
                         timeout=10).stdout
    return 'application.process.id = "%d"' % pid in out


@unittest.skipUnless(pulse_reachable(), "no PulseAudio server (PULSE_SERVER)")
class CallDetection(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.dir = tempfile.mkdtemp(prefix="marlix-zoom-")
        self.zoom_path = os.path.join(self.dir, "zoom")
        # A copy, not a link: PulseAudio names the binary after the executable's real path.
        shutil.copy(shutil.which("parecord"), self.zoom_path)
        self.zoom = None
        self.m = None

    def tearDown(self):
        if self.zoom and self.zoom.poll() is None:
            self.zoom.kill()
            self.zoom.wait()
        keep = os.environ.get("MARLIX_E2E_ARTIFACTS")
        if self.m:
            if keep:
                os.makedirs(keep, exist_ok=True)
                with open(os.path.join(keep, "%s.log" % self.id()), "w") as f:
                    f.write(self.m.output())
            self.m.stop()
        self.home.cleanup()
        shutil.rmtree(self.dir, ignore_errors=True)

    def labels(self):
        out = []
        for i in range(len(self.m.inspector.pages())):
            try:
                out.append(self.m.inspector.evaluate(
                    "window.__MARLIX__ && window.__MARLIX__.windowLabel", page_index=i))
            except AssertionError:
                out.append(None)
        return out

    def test_call_application_opens_prompt_and_its_end_is_reported(self):
        self.m = Marlix(BINARY, self.home, inspector=True)
        self.m.wait_line(DETECT_ACTIVE)
        self.m.wait_line(PAGE_LOADED_MAIN)
        wait_until(lambda: self.m.inspector.evaluate("!!window.__MARLIX__"), 30, "the bridge")
        self.m.inspector.evaluate(
            "(window.__quit = [], window.__MARLIX__.listen('meeting-app-quit',"
            " function (e) { window.__quit.push(e.payload); }))")

        self.zoom = subprocess.Popen([self.zoom_path, "--record", "--raw", "--channels=1"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: zoom_streams(self.zoom.pid), 20, "the zoom stream")
        self.m.wait_line(TOAST_SHOWN, timeout=20)
        self.assertIn("MEETING-DETECT: aktiver zoom-Call ohne Aufnahme (pid %d)" % self.zoom.pid,
                      self.m.output())
        self.assertNotIn(TOAST_FAILED, self.m.output())
        wait_until(lambda: "meeting-toast" in self.labels(), 30, "the meeting-toast window")

        main = self.labels().index("main")
        self.m.inspector.evaluate(
            "window.__MARLIX__.invoke('meeting_watch_start', {provider: 'zoom', micPids: [%d]})"
            % self.zoom.pid, page_index=main)
        self.zoom.terminate()
        self.zoom.wait()
        self.m.wait_line(WATCH_END, timeout=40)
        main = self.labels().index("main")
        got = wait_until(lambda: self.m.inspector.evaluate("window.__quit", page_index=main), 20,
                         "the meeting-app-quit event in the main page")
        self.assertEqual(got, [{"provider": "zoom", "reason": "mic"}])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
