"""A call application for the window tests: a copy of parecord named "zoom" (or another call or
chat application's name) that records from the test microphone of scripts/pulse-env.sh
(PULSE_SERVER), which the call detection takes for a call of that application."""

import math
import os
import shutil
import struct
import subprocess
import wave

from marlix_harness import wait_until


def pulse_reachable():
    if not os.environ.get("PULSE_SERVER") or not shutil.which("pactl"):
        return False
    return subprocess.run(["pactl", "info"], capture_output=True, timeout=10).returncode == 0


class CallApp:
    def __init__(self, folder, name="zoom"):
        self.path = os.path.join(folder, name)
        # A copy, not a link: PulseAudio names the binary after the executable's real path.
        shutil.copy(shutil.which("parecord"), self.path)
        self.proc = None

    @property
    def pid(self):
        return self.proc.pid

    def start(self):
        """The call begins; returns once PulseAudio lists its microphone stream."""
        self.proc = subprocess.Popen(
            [self.path, "--record", "--raw", "--channels=1"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        wait_until(self.streaming, 20, "the %s stream" % os.path.basename(self.path))

    def streaming(self):
        out = subprocess.run(
            ["pactl", "list", "source-outputs"], capture_output=True, text=True, timeout=10
        ).stdout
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


def write_tone(path, seconds=3, rate=48000):
    """A 440 Hz tone at half scale, mono 16-bit."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = b"".join(
            struct.pack("<h", int(16000 * math.sin(2 * math.pi * 440 * i / rate)))
            for i in range(seconds * rate)
        )
        w.writeframes(frames)


class Voice:
    """Someone speaking in the call: a tone played into the test microphone and the system audio
    at once (a recording of silence is kept on disk instead of being uploaded)."""

    def __init__(self, folder):
        self.tone = os.path.join(folder, "tone.wav")
        write_tone(self.tone)
        self.player = None

    def speak(self):
        """Plays the tone unless it is still playing."""
        if self.player is None or self.player.poll() is not None:
            self.player = subprocess.Popen(
                ["paplay", "--device=marlix_both", self.tone],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )

    def kill(self):
        if self.player and self.player.poll() is None:
            self.player.kill()
            self.player.wait()
