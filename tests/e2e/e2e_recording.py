"""A call recorded end to end in the real marlix windows, against the web application's fake servers.

    with_xvfb.sh python3 e2e_recording.py <path to marlix> <path to the web folder>

A copy of parecord named "zoom" uses the test microphone of scripts/pulse-env.sh (PULSE_SERVER),
so the call detection opens the meeting prompt; "Aufnehmen" in the prompt starts the recording in
the signed-in main window, which also starts the meeting-end watch. A tone is played into the
microphone and the system audio while it records. When "zoom" ends, the main window stops the
recording and uploads it to the fake knowledge server; once the server reports it processed, the
recap window opens with the recap of that recording.

Skipped (exit code 77) without PulseAudio, without node, or when the fake servers' fixed ports
(127.0.0.1:8787 and :8788, the addresses built into the pages) are taken.
"""

import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_signin  # noqa: E402
from e2e_signin import KNOWLEDGE_URL, FakeServers  # noqa: E402
from marlix_harness import HarnessError, Home, Marlix, wait_until  # noqa: E402

BINARY = None
WEB_DIR = None
USER = "anna@example.com"
PAGE_LOADED_MAIN = "page loaded: main marlix://localhost/"
TOAST_SHOWN = "MEETING-TOAST zeigen — kind=detected"
JOIN_LOGGED = "REC-UI Join aus System-Toast — provider=zoom"
END_LOGGED = "REC-UI Meeting-Ende erkannt (zoom, mic) — Aufnahme wird gesendet"
UPLOAD_DONE = "REC-UI Upload abgeschlossen"


def pulse_reachable():
    if not os.environ.get("PULSE_SERVER") or not shutil.which("pactl"):
        return False
    return subprocess.run(["pactl", "info"], capture_output=True, timeout=10).returncode == 0


def zoom_streams(pid):
    out = subprocess.run(["pactl", "list", "source-outputs"], capture_output=True, text=True,
                         timeout=10).stdout
    return 'application.process.id = "%d"' % pid in out


def write_tone(path, seconds=3, rate=48000):
    """A 440 Hz tone at half scale, mono 16-bit."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = b"".join(struct.pack("<h", int(16000 * math.sin(2 * math.pi * 440 * i / rate)))
                          for i in range(seconds * rate))
        w.writeframes(frames)


SERVERS = None


def setUpModule():
    global SERVERS
    SERVERS = FakeServers(WEB_DIR)


def tearDownModule():
    if SERVERS:
        SERVERS.stop()


class RecordingFromThePrompt(unittest.TestCase):
    def setUp(self):
        SERVERS.control("reset")
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.dir = tempfile.mkdtemp(prefix="marlix-rec-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.zoom_path = os.path.join(self.dir, "zoom")
        # A copy, not a link: PulseAudio names the binary after the executable's real path.
        shutil.copy(shutil.which("parecord"), self.zoom_path)
        self.tone = os.path.join(self.dir, "tone.wav")
        write_tone(self.tone)
        self.zoom = None
        self.player = None
        self.m = Marlix(BINARY, self.home, inspector=True)
        self.addCleanup(self._stop)

    def _stop(self):
        for p in (self.zoom, self.player):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        self.m.stop()
        keep = os.environ.get("MARLIX_E2E_ARTIFACTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            with open(os.path.join(keep, "%s.log" % self.id()), "w") as f:
                f.write(self.m.output())

    # --- pages by window label ---------------------------------------------------------------

    def page_of(self, label, timeout=60):
        def find():
            for i in range(len(self.m.inspector.pages())):
                try:
                    if self.m.inspector.evaluate("window.__MARLIX__ && window.__MARLIX__.windowLabel",
                                                 page_index=i, reads_only=True) == label:
                        return i + 1
                except HarnessError:
                    pass
            return None
        return wait_until(find, timeout, "the page of the %r window" % label, step=0.3) - 1

    def js(self, label, expression, timeout=60):
        """Evaluates in the window's page; the page index is looked up each time (windows come and go)."""
        return self.m.inspector.evaluate(expression, page_index=self.page_of(label, timeout))

    def wait_js(self, label, expression, what, timeout=60):
        def check():
            try:
                return self.js(label, expression, timeout=10)
            except HarnessError:
                return None
        try:
            return wait_until(check, timeout, what, step=0.3)
        except HarnessError:
            raise HarnessError("timed out waiting for %s; log:\n%s" % (what, self.m.output()[-4000:])) from None

    def play_tone(self):
        if self.player is None or self.player.poll() is not None:
            self.player = subprocess.Popen(["paplay", "--device=marlix_both", self.tone],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # --- the test ----------------------------------------------------------------------------

    def test_a_call_is_offered_recorded_uploaded_and_its_recap_opens(self):
        self.m.wait_line(PAGE_LOADED_MAIN)
        self.js("main", "(localStorage.setItem('orvix-server-url', %s),"
                        " localStorage.setItem('orvix-session-token', 'tok-e2e'),"
                        " localStorage.setItem('orvix-workspace-id', 'ws-demo'),"
                        " localStorage.setItem('orvix-user-id', %s),"
                        " localStorage.setItem('marlix.locale', 'de'),"
                        " setTimeout(() => location.reload(), 50), 1)"
                % (json.dumps(KNOWLEDGE_URL), json.dumps(USER)))
        self.wait_js("main", "document.querySelector('[data-testid=rec-control]')"
                             " && document.querySelector('[data-testid=rec-control]').dataset.state",
                     "the recording control of the signed-in workspace")

        self.zoom = subprocess.Popen([self.zoom_path, "--record", "--raw", "--channels=1"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: zoom_streams(self.zoom.pid), 20, "the zoom stream")
        self.m.wait_line(TOAST_SHOWN, timeout=30)
        card = self.wait_js("meeting-toast",
                            "document.querySelector('[data-testid=single-card]')"
                            " && document.querySelector('[data-testid=card-second]').textContent",
                            "the detected prompt")
        self.assertEqual(card, "Zoom")
        # The click closes the prompt window and with it the inspector's session: click later.
        self.js("meeting-toast", "(setTimeout(() => document.querySelector('[data-testid=record]').click(), 50), 1)")

        self.m.wait_line(JOIN_LOGGED, timeout=30)
        self.wait_js("main", "document.querySelector('[data-testid=rec-control]').dataset.state === 'recording'",
                     "the main window's control in the recording state")
        status = self.js("main", "window.__MARLIX__.invoke('rec_status')")
        self.assertEqual(status["state"], "recording")

        def recorded_long_enough():
            self.play_tone()
            s = self.js("main", "window.__MARLIX__.invoke('rec_status')", timeout=10)
            return s.get("elapsed_seconds", 0) >= 7
        wait_until(recorded_long_enough, 60, "seven seconds of recording", step=0.5)

        # The call ends: the prompt-started recording is stopped and uploaded without a click.
        self.zoom.terminate()
        self.zoom.wait()
        self.m.wait_line(END_LOGGED, timeout=60)
        self.m.wait_line(UPLOAD_DONE, timeout=90)
        self.assertNotIn("Stop/Upload FEHLGESCHLAGEN", self.m.output())

        inits = SERVERS.requests("knowledge", "/recording/upload/init")
        self.assertEqual(len(inits), 1, "one resumable upload was opened")
        done = [r for r in SERVERS.control("requests")
                if r["server"] == "knowledge" and r["method"] == "POST"
                and r["path"].startswith("/recording/upload/") and r["path"].endswith("/complete")]
        self.assertEqual(len(done), 1, "the upload was completed")
        patches = [r for r in SERVERS.control("requests")
                   if r["server"] == "knowledge" and r["method"] == "PATCH"
                   and r["path"].startswith("/recording/upload/")]
        self.assertTrue(patches, "track data reached the server")
        self.assertEqual(self.js("main", "document.querySelector('[data-testid=rec-control]').dataset.state"),
                         "idle")

        # The server reports the recording processed: the recap window opens with its recap.
        kern = self.wait_js("recap", "document.querySelector('[data-testid=summary]')"
                                     " && document.querySelector('[data-testid=summary]').textContent",
                            "the recap window", timeout=60)
        self.assertIn("Nordlicht startet den Pilot im Januar", kern)
        title = self.js("recap", "document.querySelector('[data-testid=recap-title]').textContent")
        self.assertTrue(title.strip(), "the recap names the recording")
        recaps = [r for r in SERVERS.requests("knowledge", "/recording/recap")]
        self.assertTrue(any(r["query"].get("doc_id") == "9001" for r in recaps),
                        "the main window loaded the processed recording's recap")


def main():
    e2e_signin.run("e2e_recording.py", globals(),
                   lambda: None if pulse_reachable() else "no PulseAudio server (PULSE_SERVER)")


if __name__ == "__main__":
    main()
