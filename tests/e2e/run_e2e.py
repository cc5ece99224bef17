"""End-to-end run of the real marlix program under Xvfb.

    with_xvfb.sh python3 run_e2e.py <path to marlix>

Set MARLIX_E2E_ARTIFACTS to a folder to keep screenshots and the program's output there.
"""

import os
import resource
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from marlix_harness import (
    PAGE_LOADED_MAIN,
    WINDOW_LABEL,
    HarnessError,
    Home,
    Marlix,  # noqa: E402
    StartupMessages,
    artifacts_dir,
    fatal_signals_end_the_process,
    keep_artifact,
    recording_server,
    request_close,
    screenshot,
    send_keys,
)

BINARY = None
# The program's version as the build wrote it, and the start line that names it (both set from
# the command line).
VERSION = None
START_LINE = None
QUIT_BG = "── Cmd+Q abgefangen — Marlix läuft im Hintergrund weiter"
QUIT_REAL = "„Marlix wirklich beenden“ gewählt"
EXIT_REQUESTED = "── Marlix wird beendet (Exit angefordert)"
EXITED = "── Marlix beendet"


class WindowLife(unittest.TestCase):
    """One process through a user's day: start, Ctrl+Q, reopen, close button, Ctrl+Alt+Q."""

    def setUp(self):
        self.home = Home()
        self.procs = []

    def tearDown(self):
        for i, p in enumerate(self.procs):
            p.stop()
            keep_artifact("%s-%d.log" % (self.id(), i), p.output())
        self.home.cleanup()

    def start(self, *args, inspector=False, binary=None, env=None):
        p = Marlix(binary or BINARY, self.home, args, inspector=inspector, env=env)
        self.procs.append(p)
        return p

    def test_day_of_a_user(self):
        m = self.start(inspector=True)
        m.wait_line(START_LINE)
        self.assertIn(START_LINE + self.home.log_dir, m.output())
        m.wait_line(PAGE_LOADED_MAIN)
        win = m.main_window()
        # Started from its build folder, the program does not register itself for launch at login
        # and says why.
        m.wait_line("Autostart nicht eingerichtet: ")
        self.assertIn(" liegt im Build-Ordner ", m.output())
        self.assertFalse(os.path.exists(self.autostart_entry()))

        # The page has the bridge and reaches the native side through it.
        label = m.inspector.evaluate(WINDOW_LABEL)
        self.assertEqual(label, "main")
        m.inspector.evaluate("(localStorage.setItem('marlix.e2e', 'bleibt'), 1)")
        version = m.inspector.evaluate("window.__MARLIX__.invoke('plugin:app|version')")
        self.assertEqual(version, VERSION)
        permission = m.inspector.evaluate("window.__MARLIX__.invoke('rec_check_mic_permission')")
        self.assertEqual(permission, "notapplicable")

        keep = artifacts_dir()
        if keep:
            screenshot(os.path.join(keep, "main-window.png"))

        # Reload and hard reload from the menu's shortcuts.
        send_keys(win, "ctrl+r")
        m.wait_line(PAGE_LOADED_MAIN + "index.html", count=2)
        send_keys(win, "ctrl+shift+r")
        # The log names the page without its query ("_t" of the hard reload included).
        m.wait_line(PAGE_LOADED_MAIN + "index.html", count=3)
        self.assertFalse(any("?_t=" in l for l in m.lines()))

        # A page opens a viewer window, as the document previews do.
        m.inspector.evaluate(
            "window.__MARLIX__.invoke('plugin:webview|create_webview_window', "
            "{options: {label: 'viewer-1', url: '/viewer/index.html?doc_id=1', "
            "title: 'Dokument'}})"
        )
        m.wait_line("page loaded: viewer-1 marlix://localhost/viewer/index.html")
        self.assertEqual(len(m.visible()), 2)

        # Ctrl+Q: every window hidden, the notice shown once.
        send_keys(win, "ctrl+q")
        m.wait_line(QUIT_BG)
        m.wait_hidden()
        self.assertEqual(len(self.home.notifications()), 1)
        self.assertTrue(
            self.home.notifications()[0].startswith("Marlix läuft im Hintergrund weiter\t")
        )

        # A second start brings the main window back and ends at once with 0.
        second = self.start()
        self.assertEqual(second.wait_exit(), 0)
        self.assertNotIn(START_LINE, second.output())
        win = m.main_window()

        # Ctrl+Q again: hidden again, no second notice.
        send_keys(win, "ctrl+q")
        m.wait_line(QUIT_BG, count=2)
        m.wait_hidden()
        self.assertEqual(len(self.home.notifications()), 1)

        # A start from the launcher brings the window back; the running process completes the
        # launcher's startup notification for the start that ended at once.
        launch = StartupMessages()
        try:
            relaunch = "launcher/marlix/4711-0-e2e_TIME4711"
            self.assertEqual(self.start(env={"DESKTOP_STARTUP_ID": relaunch}).wait_exit(), 0)
            win = m.main_window()
            launch.wait_for("remove:", relaunch)
        finally:
            launch.close()

        # The close button hides the main window, and says so once; the process stays.
        request_close(win)
        m.wait_hidden()
        m.wait_line("── Fenster geschlossen — Marlix läuft im Hintergrund weiter")
        self.assertEqual(len(self.home.notifications()), 1, "the notice came with Ctrl+Q already")
        self.assertIsNone(m.proc.poll())

        # Ctrl+Alt+Q quits with code 0 and the three lines in order.
        self.assertEqual(self.start().wait_exit(), 0)
        win = m.main_window()
        send_keys(win, "ctrl+alt+q")
        self.assertEqual(m.wait_exit(), 0)
        lines = m.lines()

        def index(text):
            return next(i for i, l in enumerate(lines) if text in l)

        self.assertLess(index(QUIT_REAL), index(EXIT_REQUESTED))
        self.assertLess(index(EXIT_REQUESTED), index(EXITED))

        # Web storage survives the restart.
        again = self.start(inspector=True)
        again.wait_line(PAGE_LOADED_MAIN)
        self.assertEqual(again.inspector.evaluate("localStorage.getItem('marlix.e2e')"), "bleibt")

    def test_env_file_cannot_redirect_the_pages(self):
        # A ".env" in the working folder names a development server, the inspector and the
        # program's hooks: the pages still come from the program itself and nobody asks there.
        srv, hits = recording_server(body=b"<script>document.title='foreign'</script>")
        port = srv.server_address[1]
        try:
            with open(os.path.join(self.home.home, ".env"), "w", encoding="utf-8") as f:
                f.write(
                    "MARLIX_DEV_URL=http://127.0.0.1:%d\nMARLIX_DEVTOOLS=1\n"
                    "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:%d\n" % (port, port)
                )
            m = self.start()
            m.wait_line(PAGE_LOADED_MAIN + "index.html")
            m.main_window()
            self.assertEqual(hits, [])
        finally:
            srv.shutdown()

    def test_a_crash_ends_the_process(self):
        # With the main window and its page up, WebKit's JavaScript engine has put its own
        # handler for these signals in front of ours.
        def start():
            m = self.start(inspector=True)
            m.wait_line(PAGE_LOADED_MAIN)
            m.main_window()
            self.assertEqual(m.inspector.evaluate(WINDOW_LABEL), "main")
            return m

        fatal_signals_end_the_process(self, start, os.path.join(self.home.log_dir, "marlix.log"))

    def autostart_entry(self):
        return os.path.join(self.home.home, ".config", "autostart", "com.tannerby.marlix.desktop")

    def test_autostart_starts_hidden(self):
        # A copy of the program outside the build folder stands for an installed one.
        installed = os.path.join(self.home.root, "bin", "marlix")
        os.makedirs(os.path.dirname(installed))
        shutil.copy2(BINARY, installed)
        m = self.start("--autostart", inspector=True, binary=installed)
        m.wait_line("Start über Anmeldung (--autostart) — Fenster bleibt versteckt")
        m.wait_line(PAGE_LOADED_MAIN)
        self.assertEqual(m.visible(), [])
        # The first start registered launch at login with the same argument.
        with open(self.autostart_entry(), encoding="utf-8") as f:
            self.assertIn(" --autostart\n", f.read())
        # Another start at login leaves it hidden (and completes its startup notification); a
        # start by the user shows it.
        launch = StartupMessages()
        try:
            self.assertEqual(
                self.start(
                    "--autostart", env={"DESKTOP_STARTUP_ID": "session-9_TIME9"}
                ).wait_exit(),
                0,
            )
            launch.wait_for("remove:", "session-9_TIME9")
        finally:
            launch.close()
        m.wait_line("second start at login: windows stay as they are")
        self.assertEqual(m.visible(), [])
        self.assertEqual(self.start().wait_exit(), 0)
        m.main_window()

        # A restart after an update starts the program again in the same process: the installed
        # program, which the update has replaced, and with the window shown as it was.
        shutil.copy2(BINARY, installed + ".new")
        os.replace(installed + ".new", installed)
        try:
            m.inspector.evaluate(
                "(setTimeout(() => window.__MARLIX__.invoke('plugin:process|restart'), 200), 1)"
            )
        except HarnessError:
            pass  # the restart may end the inspector's connection before its answer; the lines below tell
        m.inspector.close()
        m.wait_line(START_LINE, count=2)
        m.wait_line(PAGE_LOADED_MAIN, count=2)
        self.assertIsNone(m.proc.poll())
        self.assertEqual(os.readlink("/proc/%d/exe" % m.pid), installed)
        m.main_window()
        self.assertEqual(sum("Start über Anmeldung (--autostart)" in l for l in m.lines()), 1)
        self.assertEqual(self.start().wait_exit(), 0)  # the new image holds the instance

        # The session ends (SIGTERM): the ordinary exit with its lines.
        m.proc.terminate()
        self.assertEqual(m.wait_exit(), 0)
        m.wait_line(EXIT_REQUESTED)
        m.wait_line(EXITED)


if __name__ == "__main__":
    # The crash tests leave no core files behind.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    if len(sys.argv) < 3:
        sys.exit("usage: run_e2e.py <path to marlix> <its version>")
    BINARY = os.path.abspath(sys.argv.pop(1))
    VERSION = sys.argv.pop(1)
    START_LINE = f"── Marlix {VERSION} gestartet — Log: "
    unittest.main(verbosity=2)
