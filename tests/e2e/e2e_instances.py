"""One Marlix per user, and one upload per recording, in the real program under Xvfb.

    with_xvfb.sh python3 e2e_instances.py <path to marlix> <path to the web folder>

Ten times two starts at the same moment for one user: each time exactly one process stays, the
other hands over to it and ends with 0. A running Marlix that is stopped (SIGSTOP) does not
answer: a new start says so in a dialog and ends with 1 instead of leaving without a word.
Two processes that share the recordings folder (started with runtime folders of their own, so the
instance slot does not keep one of them out) and are both told to send the same left-over
recording, while the knowledge server answers slowly: the server sees one upload, completed once.

Skipped (exit code 77) without node.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_signin  # noqa: E402
from e2e_signin import SIGNED_IN, setUpModule, tearDownModule  # noqa: E402,F401
from e2e_account import left_over_recording  # noqa: E402
from marlix_harness import (
    PAGE_LOADED_MAIN,
    HarnessError,
    Home,
    Marlix,
    keep_artifact,  # noqa: E402
    send_keys,
    set_storage_and_reload,
    wait_until,
    window_name,
)

DIALOG_TITLE = "Marlix"
NOT_ANSWERING = "Marlix läuft bereits, antwortet aber nicht"
BANNER = "document.querySelector('[data-testid=status-banner]')"


class OneProcessPerUser(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.running = []
        self.addCleanup(self._stop_all)

    def _stop_all(self):
        for m in self.running:
            if m.proc.poll() is None:
                try:
                    os.kill(m.pid, signal.SIGCONT)
                except OSError:
                    pass
            m.stop()
            keep_artifact("%s-%d.log" % (self.id(), m.pid), m.output())

    def start(self, **kw):
        m = Marlix(e2e_signin.BINARY, self.home, **kw)
        self.running.append(m)
        return m

    def test_ten_pairs_of_starts_at_once_leave_one_process_each_time(self):
        for round_no in range(10):
            pair = [self.start(), self.start()]
            wait_until(
                lambda: any(m.proc.poll() is not None for m in pair),
                90,
                "one start of round %d to end" % round_no,
                step=0.1,
            )
            ended = [m for m in pair if m.proc.poll() is not None]
            staying = [m for m in pair if m.proc.poll() is None]
            self.assertEqual(len(ended), 1, "round %d: both ended" % round_no)
            self.assertEqual(
                ended[0].proc.returncode, 0, "round %d:\n%s" % (round_no, ended[0].output()[-2000:])
            )
            # The one that stays is the program with its window, and keeps running.
            staying[0].main_window()
            time.sleep(0.5)
            self.assertIsNone(
                staying[0].proc.poll(), "round %d: the first one ended too" % round_no
            )
            staying[0].stop()

    def test_a_stopped_instance_is_said_and_the_start_ends_with_an_error(self):
        first = self.start()
        first.main_window()
        os.kill(first.pid, signal.SIGSTOP)
        begun = time.monotonic()
        second = self.start()

        def dialog():
            found = [w for w in second.visible() if window_name(w) == DIALOG_TITLE]
            return found and found[0]

        win = wait_until(dialog, 60, "the dialog of the second start")
        self.assertIsNone(second.proc.poll())
        send_keys(win, "Return")  # its one button: "Schließen"
        self.assertEqual(second.wait_exit(30), 1, second.output()[-2000:])
        self.assertIn(NOT_ANSWERING, second.output())
        print("the second start spoke after %.1f s" % (time.monotonic() - begun))
        os.kill(first.pid, signal.SIGCONT)
        # The running one goes on as before.
        first.wait_line(PAGE_LOADED_MAIN)
        self.assertIsNone(first.proc.poll())


class OneUploadPerRecording(unittest.TestCase):
    def setUp(self):
        e2e_signin.SERVERS.control("reset")
        # Every block answers after a while: the two sends overlap.
        e2e_signin.SERVERS.control(
            "fault",
            {
                "server": "knowledge",
                "method": "PATCH",
                "prefix": "/recording/upload/",
                "times": -1,
                "delayMs": 1500,
            },
        )
        self.addCleanup(e2e_signin.SERVERS.control, "recover")
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.folder = left_over_recording(self.home)
        # The second process: its own runtime and data folders, the first one's recordings.
        other = tempfile.mkdtemp(prefix="marlix-e2e-other-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", other]))
        for d in ("run", "data", "config"):
            os.makedirs(os.path.join(other, d), mode=0o700)
        self.processes = [
            Marlix(e2e_signin.BINARY, self.home, inspector=True),
            Marlix(
                e2e_signin.BINARY,
                self.home,
                inspector=True,
                env={
                    "XDG_RUNTIME_DIR": os.path.join(other, "run"),
                    "XDG_DATA_HOME": os.path.join(other, "data"),
                    "XDG_CONFIG_HOME": os.path.join(other, "config"),
                },
            ),
        ]
        self.addCleanup(self._stop)

    def _stop(self):
        for i, m in enumerate(self.processes):
            m.stop()
            keep_artifact("%s-%d.log" % (self.id(), i), m.output())

    def test_two_processes_send_one_left_over_recording_once(self):
        for m in self.processes:
            m.wait_line(PAGE_LOADED_MAIN)
            m.page_for("main", 60).evaluate(set_storage_and_reload(SIGNED_IN))
        for m in self.processes:
            m.wait_page(
                "main",
                "%s && %s.dataset.kind === 'failed'" % (BANNER, BANNER),
                "the failed-upload banner",
            )
        # Both are told to send it at once (the banner's button in each window).
        for m in self.processes:
            m.page_for("main", 60).evaluate(
                "(document.querySelector('[data-testid=status-banner-action]').click(), 1)"
            )
        marker = os.path.join(self.folder, "uploaded.json")
        try:
            wait_until(lambda: os.path.exists(marker), 120, "uploaded.json", step=0.3)
        except HarnessError:
            raise HarnessError(
                "no upload; logs:\n%s\n---\n%s" % tuple(m.output()[-3000:] for m in self.processes)
            ) from None
        # Both windows settle (the other one's attempt is refused or finds the recording sent).
        time.sleep(5)
        inits = e2e_signin.SERVERS.requests("knowledge", "/recording/upload/init")
        self.assertEqual(len(inits), 1, "one resumable upload was opened")
        self.assertEqual(
            len(e2e_signin.SERVERS.upload_completions()), 1, "the upload was completed once"
        )


def main():
    e2e_signin.run("e2e_instances.py")


if __name__ == "__main__":
    main()
