"""A full day of calls in the real marlix program: the recorded call decides when its recording
ends, whatever else happens meanwhile.

    with_xvfb.sh python3 e2e_calls.py <path to marlix> <path to the web folder>

Calls are copies of parecord named like call applications ("zoom", "teams", "slack") that record
from the test microphone of scripts/pulse-env.sh (PULSE_SERVER). The main window is signed in
against the web application's fake servers, so a stopped recording is uploaded for real.

- Back to back: while a prompt-started Zoom call is recorded, a Teams call begins and its
  reminder's "Jetzt beitreten" is pressed. The second start is refused in German, the first
  recording still ends with its own call; the next press then records the Teams call, which ends
  with the Teams call.
- A chat application uses the microphone for a few seconds during a recorded call: the recording
  goes on until the call itself ends.
- "Aufnehmen" pressed while signed out for a call that ends before the sign-in, and a reminder
  join for a meeting that is over: neither records anything at the next sign-in.

Skipped (exit code 77) without PulseAudio or without node.
"""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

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
)

TOAST_SHOWN = "MEETING-TOAST zeigen — kind=detected"
RECORDING_STARTED = "REC Capture gestartet in "
UPLOAD_DONE = "REC-UI Upload abgeschlossen"
ALREADY_RUNNING = "Es läuft bereits eine Aufnahme"
CONTROL_STATE = (
    "document.querySelector('[data-testid=rec-control]')"
    " && document.querySelector('[data-testid=rec-control]').dataset.state"
)
TOAST_TEXT = (
    "document.querySelector('[data-testid=toast-host]')"
    " && document.querySelector('[data-testid=toast-host]').dataset.current"
)


def end_logged(provider):
    return "REC-UI Meeting-Ende erkannt (%s, mic) — Aufnahme wird gesendet" % provider


class CallsBase(unittest.TestCase):
    """One signed-in-able program with its call applications; the tests of calls build on it."""

    def setUp(self):
        e2e_signin.SERVERS.control("reset")
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.dir = tempfile.mkdtemp(prefix="marlix-calls-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.apps = []
        self.voice = Voice(self.dir)
        self.m = Marlix(e2e_signin.BINARY, self.home, inspector=True)
        self.addCleanup(self._stop)

    def _stop(self):
        for app in self.apps:
            app.kill()
        self.voice.kill()
        self.m.stop()
        keep_artifact("%s.log" % self.id(), self.m.output())

    # --- helpers ------------------------------------------------------------------------------

    def call_app(self, name):
        app = CallApp(self.dir, name)
        self.apps.append(app)
        return app

    def js(self, label, expression, timeout=60):
        return self.m.page_for(label, timeout).evaluate(expression)

    def wait_js(self, label, expression, what, timeout=60):
        return self.m.wait_page(label, expression, what, timeout)

    def sign_in(self):
        self.m.wait_line(PAGE_LOADED_MAIN)
        self.js("main", set_storage_and_reload(SIGNED_IN))
        self.wait_js("main", CONTROL_STATE, "the recording control of the signed-in workspace")

    def status(self):
        return self.js("main", "window.__MARLIX__.invoke('rec_status')", timeout=10)["state"]

    def count(self, needle):
        return sum(needle in line for line in self.m.lines())

    def record_from_prompt(self, call, starts_before):
        """The call's prompt opens; "Aufnehmen" in it starts the recording in the main window."""
        self.m.wait_line(
            "MEETING-DETECT: aktiver %s-Call ohne Aufnahme (pid %d)"
            % (os.path.basename(call.path), call.pid),
            timeout=30,
        )
        self.wait_js(
            "meeting-toast",
            "document.querySelector('[data-testid=record]') !== null",
            "the detected prompt",
        )
        # The click closes the prompt window and with it the inspector's session: click later.
        self.js(
            "meeting-toast",
            "(setTimeout(() => document.querySelector('[data-testid=record]').click(), 50), 1)",
        )
        self.m.wait_line(RECORDING_STARTED, timeout=30, count=starts_before + 1)
        self.wait_js(
            "main", CONTROL_STATE + " === 'recording'", "the control in the recording state"
        )

    def reminder_join(self, event_id, title, provider, end_in=1800, url=None):
        """What "Jetzt beitreten" on a reminder card delivers (a meeting without link unless
        `url` names one)."""
        now = int(time.time())
        action = {
            "action": "join",
            "id": event_id,
            "title": title,
            "startTs": now - 60,
            "endTs": now + end_in,
            "url": url,
            "provider": provider,
        }
        self.js(
            "main",
            "window.__MARLIX__.invoke('meeting_action_push', {payload: %s}).then(() => 1)"
            % json.dumps(action),
        )

    def record_long_enough(self, seconds=7):
        def long_enough():
            self.voice.speak()
            s = self.js("main", "window.__MARLIX__.invoke('rec_status')", timeout=10)
            return s.get("elapsed_seconds", 0) >= seconds

        wait_until(long_enough, 60, "%d seconds of recording" % seconds, step=0.5)


class Calls(CallsBase):
    def test_back_to_back_calls_each_end_their_own_recording(self):
        self.sign_in()
        zoom, teams = self.call_app("zoom"), self.call_app("teams")
        zoom.start()
        self.record_from_prompt(zoom, 0)
        self.record_long_enough()

        # The next meeting begins while this one is still recorded.
        teams.start()
        self.m.wait_line(
            "MEETING-DETECT: weitere Mikrofon-Nutzung bei laufender Aufnahme (pid %d, teams)"
            % teams.pid,
            timeout=30,
        )
        self.reminder_join("ev-next", "Nächstes Meeting", "teams")
        self.m.wait_line("REC-UI Join-Start FEHLGESCHLAGEN: already recording", timeout=30)
        self.assertEqual(
            self.wait_js("main", TOAST_TEXT, "the toast about the running recording"),
            ALREADY_RUNNING,
        )
        self.assertEqual(self.status(), "recording")
        self.assertEqual(self.js("main", CONTROL_STATE), "recording")
        self.assertNotIn("MEETING-WATCH start — provider=teams", self.m.output())

        # The first call ends: its recording is stopped and uploaded, the second call goes on.
        zoom.end()
        self.m.wait_line(end_logged("zoom"), timeout=60)
        self.m.wait_line(UPLOAD_DONE, timeout=90)
        self.assertEqual(self.status(), "idle")
        self.assertEqual(len(e2e_signin.SERVERS.upload_completions()), 1)

        # Now the press records the Teams call, and that recording ends with the Teams call.
        self.reminder_join("ev-next", "Nächstes Meeting", "teams")
        self.m.wait_line(RECORDING_STARTED, timeout=30, count=2)
        self.m.wait_line("MEETING-WATCH start — provider=teams", timeout=30)
        self.record_long_enough()
        teams.end()
        self.m.wait_line(end_logged("teams"), timeout=60)
        self.m.wait_line(UPLOAD_DONE, timeout=90, count=2)
        self.assertEqual(len(e2e_signin.SERVERS.upload_completions()), 2)
        self.assertNotIn("Stop/Upload FEHLGESCHLAGEN", self.m.output())
        self.assertNotIn("Klick auf Aufnehmen", self.m.output())  # the setup window never opened
        self.assertNotIn("page loaded: recording", self.m.output())

    def test_another_app_on_the_microphone_leaves_the_recording_alone(self):
        self.sign_in()
        zoom, chat = self.call_app("zoom"), self.call_app("slack")
        zoom.start()
        self.record_from_prompt(zoom, 0)
        self.record_long_enough()

        # A chat application records a voice message for a few seconds and stops.
        chat.start()
        self.m.wait_line(
            "MEETING-DETECT: weitere Mikrofon-Nutzung bei laufender Aufnahme (pid %d, slack)"
            % chat.pid,
            timeout=30,
        )
        time.sleep(3)
        chat.end()
        # A watch that followed the chat application would report its end within 10 s: give it 20.
        time.sleep(20)
        self.assertEqual(self.status(), "recording")
        self.assertNotIn("MEETING-WATCH slack", self.m.output())
        self.assertNotIn("REC-UI Stop ausgelöst", self.m.output())

        zoom.end()
        self.m.wait_line(end_logged("zoom"), timeout=60)
        self.m.wait_line(UPLOAD_DONE, timeout=90)
        self.assertEqual(len(e2e_signin.SERVERS.upload_completions()), 1)

    def test_joins_of_calls_that_have_ended_record_nothing_at_the_next_sign_in(self):
        self.m.wait_line(PAGE_LOADED_MAIN)
        zoom = self.call_app("zoom")
        zoom.start()
        self.m.wait_line(TOAST_SHOWN, timeout=30)
        self.wait_js(
            "meeting-toast",
            "document.querySelector('[data-testid=record]') !== null",
            "the detected prompt",
        )
        self.js(
            "meeting-toast",
            "(setTimeout(() => document.querySelector('[data-testid=record]').click(), 50), 1)",
        )
        self.m.wait_line("MEETING-ACTION empfangen: join", timeout=30)
        # A reminder of a meeting that ends a moment later, pressed while signed out too.
        self.reminder_join("ev-over", "Vorbei", "teams", end_in=2)
        zoom.end()
        time.sleep(4)

        self.sign_in()
        self.m.wait_line(
            "MEETING-ACTION verfallen: join (zoom-Call beendet) — keine Aufnahme", timeout=30
        )
        self.m.wait_line("MEETING-ACTION verfallen: join (Meeting vorbei)", timeout=30)
        time.sleep(5)  # two more takes of the queue
        self.assertNotIn("REC-UI Join aus System-Toast", self.m.output())
        self.assertNotIn("REC start angefordert", self.m.output())
        self.assertEqual(self.status(), "idle")


def main():
    e2e_signin.run(
        "e2e_calls.py", lambda: None if pulse_reachable() else "no PulseAudio server (PULSE_SERVER)"
    )


if __name__ == "__main__":
    main()
