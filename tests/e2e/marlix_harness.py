"""Drives the real marlix program under an X display (tests/e2e/with_xvfb.sh sets DISPLAY).

Each Marlix instance gets its own HOME and XDG folders, a notification log instead of the
desktop's notification daemon (MARLIX_NOTIFY_LOG), and WebKit's remote inspector on a free
loopback port, so a test can evaluate JavaScript in a page (Page.evaluate).
"""

import base64
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request

IDENTIFIER = "com.tannerby.marlix"
DEFAULT_TIMEOUT = 60.0
PAGE_LOADED_MAIN = "page loaded: main marlix://localhost/"
# What a window logs when its page's web process ended and it loads the page again.
WEB_PROCESS_ENDED = "web process of window"
# What every page of the program answers about its window (the bridge knows its label).
WINDOW_LABEL = "window.__MARLIX__ && window.__MARLIX__.windowLabel"


class HarnessError(AssertionError):
    pass


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, what="condition", step=0.1):
    """Polls until predicate() is true; the timeout only guards against a hang."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise HarnessError("timed out waiting for " + what)
        time.sleep(step)


def artifacts_dir():
    """The folder MARLIX_E2E_ARTIFACTS names for screenshots and logs (made when missing), or None."""
    keep = os.environ.get("MARLIX_E2E_ARTIFACTS")
    if not keep:
        return None
    os.makedirs(keep, exist_ok=True)
    return keep


def keep_artifact(name, text):
    """Keeps a text (a program's output, a server's log) in the artifacts folder when one is set."""
    keep = artifacts_dir()
    if keep:
        with open(os.path.join(keep, name), "w") as f:
            f.write(text)


def set_storage(keys):
    """A JavaScript expression that puts the keys into the page's local storage, in their order."""
    return "Object.entries(%s).forEach(([k, v]) => localStorage.setItem(k, v))" % json.dumps(keys)


def set_storage_and_reload(keys):
    """The keys into the page's storage, then a reload of the page a moment later (the answer
    comes back first); the expression's value is 1."""
    return "(%s, setTimeout(() => location.reload(), 50), 1)" % set_storage(keys)


def end_process(proc, grace):
    """Ends a child process: asked to end, then killed when it still runs after `grace` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- X11 ---------------------------------------------------------------------------------


def xdotool(*args, check=True):
    r = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    if check and r.returncode not in (0, 1):
        raise HarnessError("xdotool %s failed: %s" % (" ".join(args), r.stderr))
    return r.stdout.split()


def visible_windows(pid):
    """Mapped windows of a process that carry a title (WebKit keeps an unnamed helper mapped)."""
    found = xdotool("search", "--onlyvisible", "--pid", str(pid), "--name", ".*", check=False)
    return [w for w in found if window_name(w)]


def window_name(win):
    r = subprocess.run(
        ["xdotool", "getwindowname", win], capture_output=True, text=True, timeout=30
    )
    return r.stdout.strip()


def send_keys(win, keys):
    xdotool("windowfocus", "--sync", win)
    xdotool("key", "--clearmodifiers", keys)


class _XClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


class StartupMessages:
    """The startup-notification messages ("new:", "remove:" ...) sent to the root window while
    it is open, as a launcher reads them."""

    def __init__(self):
        self._x11 = x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._dpy = x11.XOpenDisplay(None)
        if not self._dpy:
            raise HarnessError("cannot open the display")
        self._begin = x11.XInternAtom(self._dpy, b"_NET_STARTUP_INFO_BEGIN", 0)
        self._more = x11.XInternAtom(self._dpy, b"_NET_STARTUP_INFO", 0)
        x11.XSelectInput(
            self._dpy, x11.XDefaultRootWindow(self._dpy), 1 << 22
        )  # PropertyChangeMask
        x11.XFlush(self._dpy)
        self._pending = b""
        self.messages = []

    def _read(self):
        ev = _XEvent()
        while self._x11.XPending(self._dpy) > 0:
            self._x11.XNextEvent(self._dpy, ctypes.byref(ev))
            if ev.xclient.type != 33 or ev.xclient.message_type not in (self._begin, self._more):
                continue
            if ev.xclient.message_type == self._begin:
                self._pending = b""
            self._pending += ctypes.string_at(ctypes.addressof(ev.xclient.data), 20)
            if b"\0" in self._pending:
                self.messages.append(self._pending.split(b"\0", 1)[0].decode("utf-8", "replace"))
                self._pending = b""

    def wait_for(self, *parts, timeout=DEFAULT_TIMEOUT):
        def seen():
            self._read()
            return next((m for m in self.messages if all(p in m for p in parts)), None)

        return wait_until(seen, timeout, "a startup message with %r" % (parts,))

    def close(self):
        self._x11.XCloseDisplay(self._dpy)


def recording_server(status=200, body=b""):
    """An HTTP server on a free loopback port that answers every request with `status` and `body`
    and records its path; returns (server, hits). server.shutdown() ends it."""
    import http.server
    import threading

    hits = []

    class Record(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            hits.append(self.path)
            self.send_response(status)
            self.end_headers()
            self.wfile.write(body)

        do_POST = do_OPTIONS = do_GET

        def log_message(self, *args):
            pass

    srv = http.server.HTTPServer(("127.0.0.1", 0), Record)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv, hits


def fatal_signals_end_the_process(test, start, log_file, timeout=30):
    """For SIGSEGV, SIGBUS and SIGABRT (what abort() raises), each sent to a program of its own
    that start() returns once its main window and page are up: it must end by that very signal
    within `timeout` seconds and leave exactly one crash line in its log."""
    import signal

    for sig in (signal.SIGSEGV, signal.SIGBUS, signal.SIGABRT):
        with test.subTest(signal=sig.name):
            m = start()
            os.kill(m.pid, sig)
            try:
                m.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                m.proc.kill()  # the next start would find it still holding the instance
                m.proc.wait(30)
                with open(log_file, encoding="utf-8", errors="replace") as f:
                    lines = sum("PANIC in Thread" in l for l in f)
                raise HarnessError(
                    "%s did not end the process in %d s (%d crash lines so far)"
                    % (sig.name, timeout, lines)
                )
            test.assertEqual(m.proc.returncode, -sig, "ended by the signal itself")
            with open(log_file, encoding="utf-8", errors="replace") as f:
                panics = [l for l in f if "PANIC in Thread" in l]
            test.assertEqual(len(panics), 1, panics[:3])
            test.assertIn("[ERROR][app_lib] PANIC in Thread '", panics[0])
            test.assertIn("': signal %s @ " % signal.strsignal(sig), panics[0])
            os.remove(log_file)


def request_close(win):
    """What a window manager does for the close button: WM_DELETE_WINDOW to the window."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.c_long,
        ctypes.POINTER(_XEvent),
    ]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        raise HarnessError("cannot open the display")
    ev = _XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(win)
    ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, int(win), 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True, timeout=60)
    return path


# --- remote inspector ----------------------------------------------------------------------


class _WebSocket:
    """Just enough of RFC 6455 for the inspector: text frames, client masking."""

    def __init__(self, host, port, path):
        self.sock = socket.create_connection((host, port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        req = (
            "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, host, port, key)
        )
        self.sock.sendall(req.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise HarnessError("inspector closed the connection")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise HarnessError("inspector refused the socket: %r" % head[:200])

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        header = bytes([0x81])
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + n.to_bytes(2, "big")
        else:
            header += bytes([0x80 | 127]) + n.to_bytes(8, "big")
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def _read(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise HarnessError("inspector closed the connection")
            out += chunk
        return out

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(self._read(2), "big")
            elif n == 127:
                n = int.from_bytes(self._read(8), "big")
            mask = self._read(4) if b1 & 0x80 else None
            payload = self._read(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = b0 & 0x0F
            if opcode == 8:
                raise HarnessError("inspector closed the socket")
            if opcode == 9:  # ping
                continue
            message += payload
            if b0 & 0x80:
                return message.decode()

    def close(self):
        self.sock.close()


class Inspector:
    """One inspector session per page, kept open: a page accepts one front-end at a time."""

    def __init__(self, port):
        self.port = port
        self.sessions = {}  # socket path -> (websocket, target id)
        self.next_id = 1

    def pages(self):
        """The socket paths of the inspectable pages, from the listing page."""
        html = (
            urllib.request.urlopen("http://127.0.0.1:%d/" % self.port, timeout=10).read().decode()
        )
        return re.findall(r"(/socket/\d+/\d+/WebPage)", html)

    def _session(self, path, timeout):
        if path in self.sessions:
            return self.sessions[path]
        end = time.monotonic() + timeout
        while True:
            try:
                ws = _WebSocket("127.0.0.1", self.port, path)
                ws.sock.settimeout(timeout)
                while True:
                    msg = json.loads(ws.recv())
                    if msg.get("method") == "Target.targetCreated":
                        self.sessions[path] = (ws, msg["params"]["targetInfo"]["targetId"])
                        return self.sessions[path]
            except (HarnessError, OSError):
                if time.monotonic() > end:
                    raise
                time.sleep(0.5)  # the page is still busy with an earlier front-end

    def _call(self, path, method, params, timeout):
        ws, target = self._session(path, timeout)
        n = self.next_id
        self.next_id += 1
        inner = {"id": n, "method": method, "params": params}
        try:
            ws.send(
                json.dumps(
                    {
                        "id": n,
                        "method": "Target.sendMessageToTarget",
                        "params": {"targetId": target, "message": json.dumps(inner)},
                    }
                )
            )
            while True:
                msg = json.loads(ws.recv())
                if msg.get("method") != "Target.dispatchMessageFromTarget":
                    continue
                reply = json.loads(msg["params"]["message"])
                if reply.get("id") == n:
                    break
        except (HarnessError, OSError):
            # A closed session is of no further use: the next call opens a new one.
            self.sessions.pop(path, None)
            ws.close()
            raise
        if "error" in reply:
            raise HarnessError("%s failed: %s" % (method, reply["error"]))
        result = reply["result"]
        if result.get("wasThrown"):
            raise HarnessError("page threw: %s" % result["result"])
        return result["result"]

    def evaluate(self, expression, page_index=0, timeout=30, reads_only=False):
        """The value of a JavaScript expression in one page, by its place in the listing (a promise
        is awaited). An expression that only reads is asked once more on a new session when the
        first one closes."""

        def once():
            path = wait_until(self.pages, timeout, "inspectable pages")[page_index]
            return self._evaluate(path, expression, timeout)

        return self._once_more(once, reads_only)

    def evaluate_at(self, path, expression, timeout=30, reads_only=False):
        """As `evaluate`, in the page with this socket path."""
        return self._once_more(lambda: self._evaluate(path, expression, timeout), reads_only)

    @staticmethod
    def _once_more(ask, reads_only):
        try:
            return ask()
        except (HarnessError, OSError):
            if not reads_only:
                raise
            return ask()

    def _evaluate(self, path, expression, timeout):
        wrapped = "Promise.resolve((function () { return (%s); })())" % expression
        promise = self._call(path, "Runtime.evaluate", {"expression": wrapped}, timeout)
        value = self._call(
            path,
            "Runtime.awaitPromise",
            {"promiseObjectId": promise["objectId"], "returnByValue": True},
            timeout,
        )
        return value.get("value")

    def close(self):
        for ws, _ in self.sessions.values():
            ws.close()
        self.sessions.clear()


class Page:
    """The page of one window, by its inspector socket: it stays the same page while other
    windows open and close (a place in the listing does not)."""

    def __init__(self, inspector, label, path):
        self.inspector = inspector
        self.label = label
        self.path = path

    def evaluate(self, expression, timeout=30, reads_only=False):
        return self.inspector.evaluate_at(self.path, expression, timeout, reads_only)


# --- the program -----------------------------------------------------------------------------


class Home:
    """One user's folders, shared by the starts of one test."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="marlix-e2e-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        for d in (self.home, self.runtime):
            os.makedirs(d, mode=0o700)
        self.notify_log = os.path.join(self.root, "notifications.log")

    def env(self, inspector_port=None):
        env = dict(os.environ)
        for k in ("WAYLAND_DISPLAY", "MARLIX_DEV_URL", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(k, None)
        env.update(
            {
                "HOME": self.home,
                "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
                "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                "XDG_RUNTIME_DIR": self.runtime,
                "MARLIX_NOTIFY_LOG": self.notify_log,
                "GDK_BACKEND": "x11",
                "LIBGL_ALWAYS_SOFTWARE": "1",
                "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            }
        )
        if inspector_port:
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % inspector_port
        return env

    @property
    def log_dir(self):
        return os.path.join(self.home, ".local", "share", IDENTIFIER, "logs")

    def notifications(self):
        if not os.path.exists(self.notify_log):
            return []
        with open(self.notify_log, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Marlix:
    def __init__(self, binary, home, args=(), inspector=False, env=None):
        self.home = home
        self.inspector = Inspector(free_port()) if inspector else None
        self.out_path = os.path.join(home.root, "stdout-%d.log" % time.monotonic_ns())
        self.out = open(self.out_path, "wb")
        environment = home.env(self.inspector and self.inspector.port)
        environment.update(env or {})
        self.proc = subprocess.Popen(
            [binary, *args],
            env=environment,
            cwd=home.home,
            stdout=self.out,
            stderr=subprocess.STDOUT,
        )

    @property
    def pid(self):
        return self.proc.pid

    def output(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def lines(self):
        return self.output().splitlines()

    def wait_line(self, needle, timeout=DEFAULT_TIMEOUT, count=1):
        def seen():
            if self.proc.poll() is not None and sum(needle in l for l in self.lines()) < count:
                raise HarnessError(
                    "marlix ended (%s) before %r:\n%s"
                    % (self.proc.returncode, needle, self.output()[-3000:])
                )
            return sum(needle in l for l in self.lines()) >= count

        wait_until(seen, timeout, repr(needle))

    def main_window(self, timeout=DEFAULT_TIMEOUT):
        def find():
            for w in visible_windows(self.pid):
                if window_name(w) == "marlix":
                    return w
            return None

        return wait_until(find, timeout, "the visible main window")

    def visible(self):
        return visible_windows(self.pid)

    def page_for(self, label, timeout=30):
        """The page of the window with this label, once the window is open and its page answers."""

        def find():
            try:
                paths = self.inspector.pages()
            except OSError:
                return None
            for path in paths:
                try:
                    if self.inspector.evaluate_at(path, WINDOW_LABEL, reads_only=True) == label:
                        return Page(self.inspector, label, path)
                except (HarnessError, OSError):
                    pass  # a page that is loading or closing: asked again on the next round
            return None

        return wait_until(find, timeout, "the page of the %r window" % label, step=0.2)

    def wait_page(self, label, expression, what, timeout=60):
        """Polls an expression in a window's page until it is truthy; returns its value. Each round
        finds the page again, so a reload or a window that opens later is no error; a timeout
        shows the program's log."""

        def check():
            try:
                return self.page_for(label, 10).evaluate(expression)
            except HarnessError:
                return None

        try:
            return wait_until(check, timeout, what, step=0.3)
        except HarnessError:
            raise HarnessError(
                "timed out waiting for %s; log:\n%s" % (what, self.output()[-4000:])
            ) from None

    def wait_hidden(self, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: not self.visible(), timeout, "every window hidden")

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("marlix did not end:\n" + self.output()[-3000:])

    def stop(self):
        if self.inspector:
            self.inspector.close()
        end_process(self.proc, 20)
        self.out.close()
