"""A recording cut off by a kill -9 of the real marlix reaches the knowledge server after the next
start, once and with every track.

    with_xvfb.sh python3 e2e_crash.py <path to marlix> <path to the web folder>

The signed-in main window hands the upload credentials over; a recording is started through the
command table on the test daemon of scripts/pulse-env.sh (PULSE_SERVER) with a tone playing, and the
program is killed with SIGKILL eight seconds into it. The tracks are left without "mixed.wav" and
"meta.json". At the next start the recording is finished from its tracks, listed as left over, and
the background retry sends it to the fake knowledge server: one upload with the mix, the
microphone and the system track, whose tracks play to within a second of the kill.

Skipped (exit code 77) without PulseAudio or without node.
"""

import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_signin  # noqa: E402
from call_app import pulse_reachable, write_tone  # noqa: E402
from e2e_signin import SIGNED_IN, USER, setUpModule, tearDownModule  # noqa: E402,F401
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

TITLE = "Absturz Nordlicht"
FINISHED = "REC unterbrochene Aufnahme fertiggestellt"
CONTROL = "document.querySelector('[data-testid=rec-control]')"


def seconds_of(path):
    with wave.open(path, "rb") as w:
        return w.getnframes() / w.getframerate()


class KilledWhileRecording(unittest.TestCase):
    def setUp(self):
        e2e_signin.SERVERS.control("reset")
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.dir = tempfile.mkdtemp(prefix="marlix-crash-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.tone = os.path.join(self.dir, "tone.wav")
        write_tone(self.tone, seconds=12)
        self.player = None
        self.m = None
        self.addCleanup(self._stop)

    def _stop(self):
        if self.player and self.player.poll() is None:
            self.player.kill()
            self.player.wait()
        if self.m:
            self.m.stop()
            keep_artifact("%s.log" % self.id(), self.m.output())

    def js(self, expression, timeout=60):
        return self.m.page_for("main", timeout).evaluate(expression)

    def start_signed_in(self, first):
        self.m = Marlix(e2e_signin.BINARY, self.home, inspector=True)
        self.m.wait_line(PAGE_LOADED_MAIN)
        if first:
            self.js(set_storage_and_reload(SIGNED_IN))
        # The signed-in workspace's recording control: it has handed the credentials over.
        self.m.wait_page(
            "main",
            "%s && %s.dataset.state" % (CONTROL, CONTROL),
            "the recording control of the signed-in workspace",
        )

    def test_a_killed_recording_is_finished_at_the_next_start_and_sent_once(self):
        self.start_signed_in(first=True)
        time.sleep(2)  # the control's effect hands the credentials over after its first render
        self.player = subprocess.Popen(
            ["paplay", "--device=marlix_both", self.tone],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        started = self.js(
            "window.__MARLIX__.invoke('rec_start', {title: %s, micDevice: null, sysDevice: null})"
            % json.dumps(TITLE)
        )
        t0 = time.monotonic()
        self.assertIn("mic_device", started)
        time.sleep(8)
        os.kill(self.m.pid, signal.SIGKILL)
        killed_after = time.monotonic() - t0
        self.m.proc.wait(30)
        keep_artifact("%s-killed.log" % self.id(), self.m.output())
        self.m.stop()

        folders = glob.glob(
            os.path.join(self.home.home, ".cache", IDENTIFIER, "recordings", "session-*", "*")
        )
        self.assertEqual(len(folders), 1, folders)
        folder = folders[0]
        self.assertFalse(os.path.exists(os.path.join(folder, "meta.json")))
        self.assertFalse(os.path.exists(os.path.join(folder, "mixed.wav")))

        self.start_signed_in(first=False)
        self.m.wait_line(FINISHED, timeout=60)
        rows = self.m.wait_page(
            "main",
            "window.__MARLIX__.invoke('rec_list_orphaned')"
            ".then((r) => r.length ? JSON.stringify(r) : null)",
            "the finished recording in the list of left-over recordings",
        )
        rows = json.loads(rows)
        self.assertEqual([r["sessionPath"] for r in rows], [folder])
        self.assertEqual(rows[0]["destination"]["userId"], USER)
        # The title as given at the start, not the folder's slug ("absturz nordlicht").
        self.assertEqual(rows[0]["title"], TITLE)

        # The background retry's first attempt comes 25 s after the start.
        marker = os.path.join(folder, "uploaded.json")
        try:
            wait_until(lambda: os.path.exists(marker), 150, "uploaded.json", step=0.5)
        except HarnessError:
            raise HarnessError("no upload; log:\n%s" % self.m.output()[-4000:]) from None

        requests = e2e_signin.SERVERS.control("requests")
        inits = [
            r
            for r in requests
            if r["server"] == "knowledge" and r["path"] == "/recording/upload/init"
        ]
        self.assertEqual(len(inits), 1, "one resumable upload was opened")
        self.assertEqual(
            len(e2e_signin.SERVERS.upload_completions()), 1, "the upload was completed once"
        )
        tracks = {
            r["path"].rsplit("/", 1)[1]
            for r in requests
            if r["server"] == "knowledge" and r["method"] == "PATCH"
        }
        self.assertTrue({"audio", "mic", "sys"} <= tracks, tracks)

        # What was on disk at the kill: about a second of audio may still have been on its way.
        for name in ("mic.wav", "sys.wav", "mixed.wav"):
            length = seconds_of(os.path.join(folder, name))
            print("%s: %.2f s of %.2f s recorded until the kill" % (name, length, killed_after))
            self.assertLess(abs(length - killed_after), 1.5, name)


def main():
    e2e_signin.run(
        "e2e_crash.py", lambda: None if pulse_reachable() else "no PulseAudio server (PULSE_SERVER)"
    )


if __name__ == "__main__":
    main()
