"""The program as a user installs it: the Debian package that scripts/package.sh builds from the
Release build, unpacked into a scratch folder (dpkg -x; nothing is installed on this machine), its
desktop entry and AppStream data validated, and the unpacked program started under Xvfb on a
session bus of its own with a notification server that speaks the desktop's protocol: its windows
carry the program's identity, after Ctrl+Q the notice and its buttons bring the window back or
quit, the program carries none of the tests' hooks, and a crash ends it.

    with_xvfb.sh python3 e2e_installed.py <package.deb> <version> <description>
"""

import os
import resource
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)

from fake_notifications import FakeNotificationServer  # noqa: E402
from marlix_harness import (
    HarnessError,
    Home,
    Marlix,
    fatal_signals_end_the_process,
    free_port,  # noqa: E402
    recording_server,
    send_keys,
    wait_until,
)

DEB = VERSION = DESCRIPTION = None
APP_ID = "com.tannerby.marlix"
QUIT_BG = "── Cmd+Q abgefangen — Marlix läuft im Hintergrund weiter"
QUIT_REAL = "„Marlix wirklich beenden“ gewählt"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def run(*cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=600, **kw)
    if r.returncode != 0:
        raise AssertionError(
            "%s failed (%d):\n%s%s" % (" ".join(cmd), r.returncode, r.stdout, r.stderr)
        )
    return r.stdout


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def windows_of_class(cls):
    r = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--class", "^%s$" % cls],
        capture_output=True,
        text=True,
        timeout=30,
    )
    return r.stdout.split()


def xprop(win, prop):
    return run("xprop", "-id", win, prop).strip()


class InstalledHome(Home):
    """A user whose desktop has the unpacked package's share folder, a session bus and a real
    notification server on it (no notification log)."""

    def __init__(self, share, bus):
        super().__init__()
        self.share = share
        self.bus = bus

    def env(self, inspector_port=None):
        env = super().env(inspector_port)
        env.pop("MARLIX_NOTIFY_LOG", None)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        env["XDG_DATA_DIRS"] = self.share + ":/usr/share"
        return env


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="marlix-package-")
        cls.deb = DEB
        cls.root = os.path.join(cls.scratch, "root")
        run("dpkg", "-x", cls.deb, cls.root)
        cls.share = os.path.join(cls.root, "usr", "share")
        cls.program = os.path.join(cls.root, "usr", "bin", "marlix")
        cls.bus_proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE,
            text=True,
        )
        cls.bus = cls.bus_proc.stdout.readline().strip()

    @classmethod
    def tearDownClass(cls):
        cls.bus_proc.terminate()
        cls.bus_proc.wait(10)
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.server = FakeNotificationServer(self.bus)
        self.home = InstalledHome(self.share, self.bus)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            p.stop()
        self.server.stop()
        self.home.cleanup()

    def start(self, env=None):
        m = Marlix(self.program, self.home, env=env)
        self.procs.append(m)
        return m

    def test_package_fields_entry_metainfo_and_icons(self):
        fields = dict(
            line.split(": ", 1)
            for line in run(
                "dpkg-deb",
                "-f",
                self.deb,
                "Package",
                "Version",
                "Maintainer",
                "Depends",
                "Description",
            ).splitlines()
            if ": " in line
        )
        self.assertEqual(fields["Package"], "marlix")
        self.assertEqual(fields["Version"], VERSION)
        self.assertTrue(fields["Maintainer"])
        self.assertEqual(fields["Description"].splitlines()[0], DESCRIPTION)
        for lib in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libnotify4", "libpulse0"):
            self.assertIn(lib, fields["Depends"])

        desktop = os.path.join(self.share, "applications", APP_ID + ".desktop")
        run("desktop-file-validate", desktop)
        with open(desktop, encoding="utf-8") as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(entry["Name"], "Marlix")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["StartupWMClass"], APP_ID)
        self.assertEqual(entry["Exec"], "marlix")
        self.assertTrue(entry["Comment"] and entry["Categories"])
        run(
            "appstreamcli",
            "validate",
            "--no-net",
            "--pedantic",
            os.path.join(self.share, "metainfo", APP_ID + ".metainfo.xml"),
        )

        hicolor = os.path.join(self.share, "icons", "hicolor")
        for size in ICON_SIZES:
            self.assertEqual(
                png_size(os.path.join(hicolor, "%dx%d" % (size, size), "apps", APP_ID + ".png")),
                (size, size),
            )
        self.assertTrue(os.path.isfile(os.path.join(hicolor, "scalable", "apps", APP_ID + ".svg")))

    def wait_main(self, m):
        def shown():
            if m.proc.poll() is not None:
                raise HarnessError(
                    "marlix ended (%s):\n%s" % (m.proc.returncode, m.output()[-3000:])
                )
            return windows_of_class(APP_ID)

        return wait_until(shown, 90, "the installed program's window by its class")[0]

    def ctrl_q_notice(self, m, win):
        send_keys(win, "ctrl+q")
        m.wait_line(QUIT_BG)
        wait_until(lambda: not windows_of_class(APP_ID), 30, "every window hidden")
        notices = wait_until(self.server.notifications, 30, "the background notice")
        self.assertEqual(len(notices), 1)
        return notices[0]

    def test_window_identity_and_the_notice_opens_the_window_again(self):
        # The button "Öffnen", and a click on the notice itself (its default action).
        for key in ("open", "default"):
            with self.subTest(key=key):
                m = self.start()
                win = self.wait_main(m)
                self.assertEqual(
                    xprop(win, "WM_CLASS"), 'WM_CLASS(STRING) = "%s", "%s"' % (APP_ID, APP_ID)
                )
                # The window icon comes from the installed theme: the window carries pixels.
                self.assertIn("_NET_WM_ICON(CARDINAL) = ", xprop(win, "_NET_WM_ICON"))
                # The process keeps the program's name: ps and pgrep -x find it.
                with open("/proc/%d/comm" % m.pid, encoding="utf-8") as f:
                    self.assertEqual(f.read().strip(), "marlix")
                self.assertIn(str(m.pid), run("pgrep", "-x", "marlix").split())

                notice = self.ctrl_q_notice(m, win)
                self.assertEqual(notice.summary, "Marlix läuft im Hintergrund weiter")
                self.assertEqual(notice.app_name, "Marlix")
                self.assertEqual(notice.app_icon, APP_ID)
                self.assertEqual(notice.hints.get("desktop-entry"), APP_ID)
                self.assertEqual(notice.actions.get("open"), "Öffnen")
                self.assertEqual(notice.actions.get("quit-real"), "Beenden")
                self.assertIn("default", notice.actions)
                self.assertIn("„Öffnen“", notice.body)

                self.server.press(notice, key)
                self.assertEqual(self.wait_main(m), win)
                self.assertIsNone(m.proc.poll())
                m.stop()
                self.server.clear()

    def test_the_notice_quits(self):
        m = self.start()
        notice = self.ctrl_q_notice(m, self.wait_main(m))
        self.server.press(notice, "quit-real")
        self.assertEqual(m.wait_exit(30), 0)
        self.assertIn(QUIT_REAL, m.output())

    def test_no_test_hooks(self):
        # The package's program honours none of the variables the tests' build reads: WebKit's
        # inspector stays off, the notices go to the desktop and not to a file, and the pages keep
        # the servers built into them.
        srv, hits = recording_server(status=404)
        test_server = "http://127.0.0.1:%d" % srv.server_address[1]
        inspector = free_port()
        remote = free_port()
        notify_log = os.path.join(self.home.root, "notifications.log")
        try:
            with open(self.program, "rb") as f:
                image = f.read()
            for hook in (
                b"MARLIX_NOTIFY_LOG",
                b"MARLIX_TEST_KNOWLEDGE_URL",
                b"MARLIX_TEST_CONTROL_PLANE_URL",
            ):
                self.assertNotIn(hook, image)
            m = self.start(
                env={
                    "WEBKIT_INSPECTOR_HTTP_SERVER": "127.0.0.1:%d" % inspector,
                    "WEBKIT_INSPECTOR_SERVER": "127.0.0.1:%d" % remote,
                    "MARLIX_NOTIFY_LOG": notify_log,
                    "MARLIX_TEST_KNOWLEDGE_URL": test_server,
                    "MARLIX_TEST_CONTROL_PLANE_URL": test_server,
                }
            )
            win = self.wait_main(m)
            time.sleep(3)  # the page's first requests
            for port in (inspector, remote):
                with socket.socket() as c:
                    c.settimeout(5)
                    self.assertNotEqual(
                        c.connect_ex(("127.0.0.1", port)), 0, "an inspector on port %d" % port
                    )
            self.ctrl_q_notice(m, win)
            self.assertFalse(os.path.exists(notify_log))
            self.assertEqual(hits, [])
        finally:
            srv.shutdown()

    def test_a_crash_ends_the_process(self):
        def start():
            m = self.start()
            self.wait_main(m)
            wait_until(lambda: "page loaded: main " in m.output(), 60, "the main window's page")
            return m

        fatal_signals_end_the_process(self, start, os.path.join(self.home.log_dir, "marlix.log"))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit("usage: e2e_installed.py <package.deb> <version> <description>")
    DEB, VERSION, DESCRIPTION = sys.argv[1:4]
    del sys.argv[1:4]
    # The crash tests leave no core files behind.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    unittest.main(verbosity=2)
