"""Every call is followed to its end in the real marlix program, wherever it runs.

    with_xvfb.sh python3 e2e_joins.py <path to marlix> <path to the web folder>

Calls are copies of parecord named like call applications or browsers (scripts/pulse-env.sh,
PULSE_SERVER); a browser's meeting tab is a window of the browser's class with the meeting's
title. The user's browser for links is a script that notes each link it is given.

- A reminder's Teams link without a Teams client opens in the browser; the meeting runs there and
  its end stops and uploads the recording.
- A reminder join whose call application never appears: the watch gives up within its limits and
  the recording is stopped and uploaded, not left running.
- "Beenden & nächste starten" hands the running recording over to the next call: no prompt offers
  that call meanwhile.
- "Aufnehmen" pressed on a prompt on screen after its application let go of the microphone still
  records.

Skipped (exit code 77) without PulseAudio or without node.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import e2e_signin  # noqa: E402
from call_app import pulse_reachable  # noqa: E402
from e2e_account import fake_browser  # noqa: E402
from e2e_calls import (
    ALREADY_RUNNING,
    RECORDING_STARTED,
    TOAST_SHOWN,
    TOAST_TEXT,  # noqa: E402
    UPLOAD_DONE,
    CallsBase,
    end_logged,
)
from e2e_signin import setUpModule, tearDownModule  # noqa: E402,F401
from marlix_harness import wait_until, xdotool  # noqa: E402

TEAMS_LINK = "https://teams.microsoft.com/l/meetup-join/19%3ameeting_e2e%40thread.v2/0"
# The watch's give-up: 36 ticks of 5 s.
GIVE_UP_S = 180


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()


class BrowserTab:
    """A browser window showing a meeting: a plain X window of the browser's class ("Chromium")
    carrying the tab's title."""

    def __init__(self, title):
        marker = "marlix-e2e-tab-%d" % time.monotonic_ns()
        self.proc = subprocess.Popen(
            ["xmessage", "-geometry", "800x600+40+40", "-title", marker, "Meeting"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        found = wait_until(
            lambda: xdotool("search", "--name", marker, check=False), 30, "the browser window"
        )
        self.win = found[0]
        xdotool("set_window", "--class", "Chromium", "--classname", "chromium", self.win)
        # As a browser names its window: an EWMH name in UTF-8.
        subprocess.run(
            ["xprop", "-id", self.win, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", title],
            check=True,
            timeout=30,
        )

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Joins(CallsBase):
    def browser_tab(self, title):
        tab = BrowserTab(title)
        self.addCleanup(tab.close)
        return tab

    def speak_for(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.voice.speak()
            time.sleep(0.5)

    def test_a_meeting_joined_in_the_browser_ends_with_the_browser_call(self):
        opened = fake_browser(self.home)
        self.sign_in()
        self.reminder_join("ev-web", "Wochenmeeting", "teams", url=TEAMS_LINK)
        self.m.wait_line("MEETING-ACTION: kein Handler für msteams — nächster Kandidat", timeout=30)
        self.m.wait_line("MEETING-ACTION: Meeting geöffnet (https)", timeout=30)
        wait_until(lambda: TEAMS_LINK in read_text(opened), 30, "the link in the browser")
        self.m.wait_line(RECORDING_STARTED, timeout=30)
        self.m.wait_line("MEETING-WATCH start — provider=teams", timeout=30)

        # The meeting runs in the browser: its tab shows the meeting and takes the microphone.
        self.browser_tab("Wochenmeeting | Microsoft Teams")
        browser = self.call_app("chromium")
        browser.start()
        self.m.wait_line("MEETING-WATCH teams: Call-Mikro erkannt (com.google.Chrome)", timeout=60)
        self.record_long_enough()

        # The browser call ends (the tab stays open): the recording is stopped and uploaded.
        browser.end()
        self.m.wait_line(end_logged("teams"), timeout=60)
        self.m.wait_line(UPLOAD_DONE, timeout=90)
        self.assertEqual(self.status(), "idle")
        self.assertEqual(len(e2e_signin.SERVERS.upload_completions()), 1)
        self.assertNotIn("weder Fenster noch Call-Mikro gesehen", self.m.output())

    def test_a_join_whose_call_never_appears_does_not_record_on_unwatched(self):
        self.sign_in()
        self.reminder_join("ev-phone", "Telefonkonferenz", "zoom")
        self.m.wait_line(RECORDING_STARTED, timeout=30)
        self.m.wait_line("MEETING-WATCH start — provider=zoom", timeout=30)
        self.speak_for(8)
        self.m.wait_line(
            "MEETING-WATCH zoom: weder Fenster noch Call-Mikro gesehen — Watch beendet",
            timeout=GIVE_UP_S + 60,
        )
        self.m.wait_line(
            "REC-UI Meeting-Ende erkannt (zoom, unseen) — Aufnahme wird gesendet", timeout=30
        )
        self.m.wait_line(UPLOAD_DONE, timeout=90)
        self.assertEqual(self.status(), "idle")
        self.assertEqual(len(e2e_signin.SERVERS.upload_completions()), 1)

    def test_the_call_handed_to_the_next_recording_is_not_offered(self):
        self.sign_in()
        zoom = self.call_app("zoom")
        zoom.start()
        self.record_from_prompt(zoom, 0)
        prompts = self.count(TOAST_SHOWN)
        # Each next meeting begins while the one before is recorded, and the user hands the
        # recording over to it. The gap between the two recordings is short and detection polls
        # every 2 s: several hand-overs, each of which a prompt could fall into.
        for n, name in enumerate(("teams", "slack", "discord"), start=1):
            self.record_long_enough(3 * n)
            call = self.call_app(name)
            call.start()
            self.m.wait_line(
                "MEETING-DETECT: weitere Mikrofon-Nutzung bei laufender Aufnahme (pid %d, %s)"
                % (call.pid, name),
                timeout=30,
            )
            self.reminder_join("ev-%s" % name, "Meeting %d" % n, name)
            self.assertEqual(
                self.wait_js("main", TOAST_TEXT, "the toast about the running recording"),
                ALREADY_RUNNING,
            )
            self.js(
                "main",
                "[...document.querySelectorAll('[data-testid=toast-host] button')]"
                ".find(b => b.textContent.includes('Beenden & nächste starten')).click() || 1",
            )
            self.m.wait_line(UPLOAD_DONE, timeout=90, count=n)
            self.m.wait_line(RECORDING_STARTED, timeout=60, count=n + 1)
            self.m.wait_line("MEETING-WATCH start — provider=%s" % name, timeout=30)
            self.wait_js(
                "main",
                "document.querySelector('[data-testid=rec-control]').dataset.state"
                " === 'recording'",
                "the control showing the next recording",
            )
        time.sleep(4)
        self.assertEqual(self.status(), "recording")

        # The user ends the last recording ("Beenden", then "Hochladen") while the calls go on:
        # each of them was recorded, none is offered again.
        self.record_long_enough(3 * 4)
        self.js(
            "main",
            "document.querySelector('[data-testid=rec-control][data-state=recording]').click() || 1",
        )
        self.wait_js(
            "main",
            "document.querySelector('[data-testid=rec-upload]') !== null",
            "the paused control",
        )
        self.js("main", "document.querySelector('[data-testid=rec-upload]').click() || 1")
        self.m.wait_line(UPLOAD_DONE, timeout=90, count=4)
        self.assertEqual(len(e2e_signin.SERVERS.upload_completions()), 4)
        # Detection polls every 2 s and holds calls back for 10 s after a recording: well past it.
        time.sleep(16)
        self.assertEqual(self.count(TOAST_SHOWN), prompts)
        self.assertNotIn("-Call ohne Aufnahme", self.m.output().split(RECORDING_STARTED, 1)[1])

    def test_a_press_on_the_prompt_after_the_app_let_go_still_records(self):
        self.sign_in()
        zoom = self.call_app("zoom")
        zoom.start()
        self.m.wait_line(
            "MEETING-DETECT: aktiver zoom-Call ohne Aufnahme (pid %d)" % zoom.pid, timeout=30
        )
        self.wait_js(
            "meeting-toast",
            "document.querySelector('[data-testid=record]') !== null",
            "the detected prompt",
        )
        # The application lets go of the microphone; the prompt stays on screen and is pressed.
        zoom.end()
        time.sleep(6)
        self.js(
            "meeting-toast",
            "(setTimeout(() => document.querySelector('[data-testid=record]').click(), 50), 1)",
        )
        self.m.wait_line("MEETING-ACTION empfangen: join", timeout=30)
        self.m.wait_line(RECORDING_STARTED, timeout=30)
        self.assertNotIn("MEETING-ACTION verfallen", self.m.output())
        # Its call is over: the watch ends the recording as it ends any other.
        self.speak_for(4)
        self.m.wait_line(end_logged("zoom"), timeout=60)
        wait_until(lambda: self.status() == "idle", 60, "the recording to end")


def main():
    e2e_signin.run(
        "e2e_joins.py", lambda: None if pulse_reachable() else "no PulseAudio server (PULSE_SERVER)"
    )


if __name__ == "__main__":
    main()
