"""A call application for the window tests: a copy of parecord named "zoom" that records from the
test microphone of scripts/pulse-env.sh (PULSE_SERVER), which the call detection takes for a
Zoom call."""

import os
import shutil
import subprocess

from marlix_harness import wait_until


def pulse_reachable():
    if not os.environ.get("PULSE_SERVER") or not shutil.which("pactl"):
        return False
    return subprocess.run(["pactl", "info"], capture_output=True, timeout=10).returncode == 0


class CallApp:
    def __init__(self, folder):
        self.path = os.path.join(folder, "zoom")
        # A copy, not a link: PulseAudio names the binary after the executable's real path.
        shutil.copy(shutil.which("parecord"), self.path)
        self.proc = None

    @property
    def pid(self):
        return self.proc.pid

    def start(self):
        """The call begins; returns once PulseAudio lists its microphone stream."""
        self.proc = subprocess.Popen([self.path, "--record", "--raw", "--channels=1"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(self.streaming, 20, "the zoom stream")

    def streaming(self):
        out = subprocess.run(["pactl", "list", "source-outputs"], capture_output=True, text=True,
                             timeout=10).stdout
        return 'application.process.id = "%d"' % self.proc.pid in out

    def end(self):
        """The call ends: the application quits."""
        self.proc.terminate()
        self.proc.wait()

    def kill(self):
        """Cleans up after a test: a call still running is ended at once."""
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
