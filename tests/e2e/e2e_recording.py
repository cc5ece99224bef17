"""A call recorded end to end in the real marlix windows, against the web application's fake servers.

    with_xvfb.sh python3 e2e_recording.py <path to marlix> <path to the web folder>

A copy of parecord named "zoom" uses the test microphone of scripts/pulse-env.sh (PULSE_SERVER),
so the call detection opens the meeting prompt; "Aufnehmen" in the prompt starts the recording in
the signed-in main window, which also starts the meeting-end watch. A tone is played into the
microphone and the system audio while it records, and the main window is narrowed below 540
pixels and widened again (its header swaps the recording control). When "zoom" ends, the main window stops the
recording and uploads it to the fake knowledge server; once the server reports it processed, the
recap window opens with the recap of that recording.

Skipped (exit code 77) without PulseAudio or without node.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_signin  # noqa: E402
from call_app import CallApp, Voice, pulse_reachable  # noqa: E402
from e2e_signin import SIGNED_IN, setUpModule, tearDownModule  # noqa: E402,F401
from marlix_harness import (
    PAGE_LOADED_MAIN,
    Home,
    Marlix,
    keep_artifact,  # noqa: E402
    set_storage_and_reload,
    wait_until,
    xdotool,
)

TOAST_SHOWN = "MEETING-TOAST zeigen — kind=detected"
JOIN_LOGGED = "REC-UI Join aus System-Toast — provider=zoom"
END_LOGGED = "REC-UI Meeting-Ende erkannt (zoom, mic) — Aufnahme wird gesendet"
UPLOAD_DONE = "REC-UI Upload abgeschlossen"
WATCH_ENDED = "REC-UI Meeting-Watch beendet"


class RecordingFromThePrompt(unittest.TestCase):
    def setUp(self):
        e2e_signin.SERVERS.control("reset")
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.dir = tempfile.mkdtemp(prefix="marlix-rec-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.zoom = CallApp(self.dir)
        self.voice = Voice(self.dir)
        self.m = Marlix(e2e_signin.BINARY, self.home, inspector=True)
        self.addCleanup(self._stop)

    def _stop(self):
        self.zoom.kill()
        self.voice.kill()
        self.m.stop()
        keep_artifact("%s.log" % self.id(), self.m.output())

    # --- pages by window label ---------------------------------------------------------------

    def js(self, label, expression, timeout=60):
        """Evaluates in the window's page, found again each time (windows come and go)."""
        return self.m.page_for(label, timeout).evaluate(expression)

    def wait_js(self, label, expression, what, timeout=60):
        return self.m.wait_page(label, expression, what, timeout)

    # --- the test ----------------------------------------------------------------------------

    def test_a_call_is_offered_recorded_uploaded_and_its_recap_opens(self):
        self.m.wait_line(PAGE_LOADED_MAIN)
        # The sign-in's keys without the tour's: this user has not seen the tour yet.
        self.js(
            "main",
            set_storage_and_reload({k: v for k, v in SIGNED_IN.items() if k != "marlix.tour.v3"}),
        )
        self.wait_js(
            "main",
            "document.querySelector('[data-testid=rec-control]')"
            " && document.querySelector('[data-testid=rec-control]').dataset.state",
            "the recording control of the signed-in workspace",
        )

        self.zoom.start()
        self.m.wait_line(TOAST_SHOWN, timeout=30)
        card = self.wait_js(
            "meeting-toast",
            "document.querySelector('[data-testid=single-card]')"
            " && document.querySelector('[data-testid=card-second]').textContent",
            "the detected prompt",
        )
        self.assertEqual(card, "Zoom")
        # The click closes the prompt window and with it the inspector's session: click later.
        self.js(
            "meeting-toast",
            "(setTimeout(() => document.querySelector('[data-testid=record]').click(), 50), 1)",
        )

        self.m.wait_line(JOIN_LOGGED, timeout=30)
        self.wait_js(
            "main",
            "document.querySelector('[data-testid=rec-control]').dataset.state === 'recording'",
            "the main window's control in the recording state",
        )
        status = self.js("main", "window.__MARLIX__.invoke('rec_status')")
        self.assertEqual(status["state"], "recording")

        def recorded_long_enough():
            self.voice.speak()
            s = self.js("main", "window.__MARLIX__.invoke('rec_status')", timeout=10)
            return s.get("elapsed_seconds", 0) >= 7

        wait_until(recorded_long_enough, 60, "seven seconds of recording", step=0.5)

        # The user narrows the window below 540 pixels and widens it again: the header swaps its
        # controls, the recording that the prompt started stays the workspace's.
        win = self.m.main_window()
        for width, narrow in ((500, True), (1240, False)):
            xdotool("windowsize", win, str(width), "780")
            self.wait_js(
                "main",
                "window.innerWidth %s 540" % ("<" if narrow else ">="),
                "the main window %d pixels wide" % width,
            )
            self.wait_js(
                "main",
                "document.querySelector('[data-testid=rec-control]')"
                " && document.querySelector('[data-testid=rec-control]').dataset.state === 'recording'",
                "the running recording shown in the %s header" % ("narrow" if narrow else "wide"),
            )

        # The call ends: the prompt-started recording is stopped and uploaded without a click.
        self.zoom.end()
        self.m.wait_line(END_LOGGED, timeout=60)
        self.m.wait_line(WATCH_ENDED, timeout=30)
        self.m.wait_line(UPLOAD_DONE, timeout=90)
        self.assertNotIn("Stop/Upload FEHLGESCHLAGEN", self.m.output())

        inits = e2e_signin.SERVERS.requests("knowledge", "/recording/upload/init")
        self.assertEqual(len(inits), 1, "one resumable upload was opened")
        done = e2e_signin.SERVERS.upload_completions()
        self.assertEqual(len(done), 1, "the upload was completed")
        patches = [
            r
            for r in e2e_signin.SERVERS.control("requests")
            if r["server"] == "knowledge"
            and r["method"] == "PATCH"
            and r["path"].startswith("/recording/upload/")
        ]
        self.assertTrue(patches, "track data reached the server")
        self.assertEqual(
            self.js("main", "document.querySelector('[data-testid=rec-control]').dataset.state"),
            "idle",
        )

        # The server reports the recording processed: the recap window opens with its recap.
        kern = self.wait_js(
            "recap",
            "document.querySelector('[data-testid=summary]')"
            " && document.querySelector('[data-testid=summary]').textContent",
            "the recap window",
            timeout=60,
        )
        self.assertIn("Nordlicht startet den Pilot im Januar", kern)
        title = self.js("recap", "document.querySelector('[data-testid=recap-title]').textContent")
        self.assertTrue(title.strip(), "the recap names the recording")
        recaps = [r for r in e2e_signin.SERVERS.requests("knowledge", "/recording/recap")]
        self.assertTrue(
            any(r["query"].get("doc_id") == "9001" for r in recaps),
            "the main window loaded the processed recording's recap",
        )


def main():
    e2e_signin.run(
        "e2e_recording.py",
        lambda: None if pulse_reachable() else "no PulseAudio server (PULSE_SERVER)",
    )


if __name__ == "__main__":
    main()
