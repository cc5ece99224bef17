"""What an idle Marlix window costs: processor time and memory of the real program.

    python3 bench/idle/idle_cost.py [--binary build/marlix] [--seconds 30] [--settle 8]

Starts the program under its own Xvfb (display :73, or --display), lets the onboarding sit
visible and untouched, and reads from /proc the processor time (user + system) and the resident
memory of the marlix process and of its WebKit web process over a measuring window. Then it
signs in by seeding web storage (the stored knowledge-server address points at the fake servers
of web/tests/fake-servers, started on free ports), reloads into the workspace and measures that
page with nothing happening. Last it drops a file that the fake server keeps indexing for ever,
reloads, and measures the signed-in page with the drop zone's spinner turning and the file list
polled. Prints one line per phase and process, and the goals: onboarding at most 0.15 of one core
and its web process under 350 MB, the signed-in page at most 0.05 of one core, and with the
spinner at most 0.03 of a core more than the signed-in page at rest. This is a benchmark: it
reports, it does not fail on slow machines.
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from marlix_harness import (
    PAGE_LOADED_MAIN,
    HarnessError,
    Home,
    Marlix,
    free_port,  # noqa: E402
    set_storage_and_reload,
    wait_until,
)

TICKS = os.sysconf("SC_CLK_TCK")
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
GOALS = {"onboarding": 0.15, "signed-in": 0.05}
# What a spinner (and the polling of what it waits for) may add to the resting signed-in page.
INDEXING_EXTRA = 0.03
WEB_PROCESS_MB_GOAL = 350


def read_stat(pid):
    """(name, ppid, user + system ticks) of a process, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            raw = f.read()
    except OSError:
        return None
    name = raw[raw.index("(") + 1 : raw.rindex(")")]
    fields = raw[raw.rindex(")") + 2 :].split()
    return name, int(fields[1]), int(fields[11]) + int(fields[12])


def rss_mb(pid):
    try:
        with open("/proc/%d/statm" % pid) as f:
            return int(f.read().split()[1]) * PAGE_SIZE / 1e6
    except OSError:
        return 0.0


def family(root):
    """The process and all its descendants: {pid: name}."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            st = read_stat(int(entry))
            if st:
                parents[int(entry)] = (st[0], st[1])
    found = {root: parents.get(root, ("marlix", 0))[0]}
    grew = True
    while grew:
        grew = False
        for pid, (name, ppid) in parents.items():
            if ppid in found and pid not in found:
                found[pid] = name
                grew = True
    return found


def measure(root, seconds):
    """Processor share (cores) and peak resident memory (MB) per process over `seconds`."""
    procs = family(root)
    start = {pid: (read_stat(pid) or ("", 0, 0))[2] for pid in procs}
    peak = {pid: rss_mb(pid) for pid in procs}
    t0 = time.monotonic()
    end = t0 + seconds
    while time.monotonic() < end:
        time.sleep(min(1.0, max(0.0, end - time.monotonic())))
        for pid in procs:
            peak[pid] = max(peak[pid], rss_mb(pid))
    elapsed = time.monotonic() - t0
    rows = []
    for pid, name in procs.items():
        if pid == root:
            name = "marlix"
        st = read_stat(pid)
        if not st:
            continue
        cores = (st[2] - start[pid]) / TICKS / elapsed
        rows.append(
            {
                "pid": pid,
                "name": name,
                "cores": round(cores, 3),
                "rss_mb": round(peak[pid]),
                "end_rss_mb": round(rss_mb(pid)),
            }
        )
    return rows


ANIMATIONS = (
    "(() => document.getAnimations().filter((a) => a.playState === 'running').map((a) => {"
    " const t = a.effect && a.effect.target; const iters = a.effect ? a.effect.getTiming().iterations : 0;"
    " return (a.animationName || a.constructor.name) + (iters === Infinity ? ' (endless)' : '') + ' on ' +"
    " (t ? t.tagName.toLowerCase() + '.' + String(t.className && t.className.baseVal !== undefined ? t.className.baseVal : t.className).split(' ').slice(0, 3).join('.') : '?'); }))()"
)


def report(phase, rows, root, goal=None):
    total = 0.0
    web_mb = 0
    for r in rows:
        print(
            "%-11s %-22s cores %.3f  rss peak %5d MB  at end %5d MB"
            % (phase, r["name"], r["cores"], r["rss_mb"], r["end_rss_mb"])
        )
        if r["pid"] == root or r["name"].startswith("WebKitWebProces"):
            total += r["cores"]
        if r["name"].startswith("WebKitWebProces"):
            web_mb = max(web_mb, r["rss_mb"])
    goal = GOALS[phase] if goal is None else goal
    print(
        "%-11s marlix + web process: %.3f of one core (goal <= %.3f: %s); web process peak %d MB%s"
        % (
            phase,
            total,
            goal,
            "met" if total <= goal else "NOT met",
            web_mb,
            (
                " (goal < %d MB: %s)"
                % (WEB_PROCESS_MB_GOAL, "met" if web_mb < WEB_PROCESS_MB_GOAL else "NOT met")
            )
            if phase == "onboarding"
            else "",
        )
    )
    return {"phase": phase, "cores": round(total, 3), "web_rss_mb": web_mb, "rows": rows}


class Xvfb:
    def __init__(self, display):
        self.display = display
        lock = "/tmp/.X%s-lock" % display.lstrip(":")
        if os.path.exists(lock):
            sys.exit("display %s is taken (%s); pass another with --display" % (display, lock))
        self.proc = subprocess.Popen(
            ["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%s" % display.lstrip(":")), 30, "Xvfb")
        os.environ["DISPLAY"] = display
        os.environ.pop("WAYLAND_DISPLAY", None)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class FakeServers:
    def __init__(self):
        self.ports = (free_port(), free_port(), free_port())
        self.proc = subprocess.Popen(
            [
                "node",
                os.path.join(ROOT, "web", "tests", "fake-servers", "main.mjs"),
                "--knowledge",
                str(self.ports[0]),
                "--control",
                str(self.ports[1]),
                "--ctl",
                str(self.ports[2]),
            ],
            cwd=os.path.join(ROOT, "web"),
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        self.urls = json.loads(self.proc.stdout.readline())

    def drop_file(self, user, name):
        """Drops a file into the user's file store, as the drop zone does."""
        import urllib.request

        boundary = "benchboundary"
        body = (
            '--%s\r\nContent-Disposition: form-data; name="kind"\r\n\r\nablage\r\n'
            '--%s\r\nContent-Disposition: form-data; name="file"; filename="%s"\r\n'
            "Content-Type: application/pdf\r\n\r\n%%PDF-1.4\r\n--%s--\r\n"
        ) % (boundary, boundary, name, boundary)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        req = urllib.request.Request(
            self.urls["knowledge"] + "/chat/attach",
            data=body.encode(),
            method="POST",
            headers={
                "Authorization": "Bearer bench-token",
                "X-User-Id": user,
                "Content-Type": "multipart/form-data; boundary=" + boundary,
            },
        )
        with opener.open(req, timeout=10) as r:
            r.read()

    def requests(self):
        import urllib.request

        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        req = urllib.request.Request(
            self.urls["control_api"] + "/__control/requests", data=b"{}", method="POST"
        )
        with opener.open(req, timeout=10) as r:
            return json.loads(r.read().decode())

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "marlix"))
    ap.add_argument("--display", default=":73")
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument(
        "--settle", type=float, default=8, help="seconds after a page appears before measuring"
    )
    # The pages' decorative motion rests after 30 s without input (styles/slowMotion.ts): the
    # signed-in page is measured as it stands when nobody touches it, after that rest.
    ap.add_argument(
        "--signed-in-settle",
        type=float,
        default=35,
        help="seconds after the workspace appears before measuring",
    )
    ap.add_argument(
        "--software",
        action="store_true",
        help="also set the harness's software-rendering variables (no compositing mode)",
    )
    ap.add_argument("--json", help="write the figures to this file")
    ap.add_argument(
        "--signed-in-script",
        help="JavaScript run in the signed-in page before measuring (for experiments)",
    )
    ap.add_argument(
        "--onboarding-script",
        help="JavaScript run in the onboarding before measuring (for experiments)",
    )
    ap.add_argument(
        "--perf-record",
        help="also sample marlix and its web process with perf into this file while the signed-in page is measured",
    )
    ap.add_argument(
        "--signed-in-after-script",
        help="JavaScript run in the signed-in page after measuring (for experiments)",
    )
    ap.add_argument("--signed-in-only", action="store_true", help="measure only the signed-in page")
    ap.add_argument(
        "--indexing-script",
        help="JavaScript run in the page with the file being indexed before measuring (for experiments)",
    )
    ap.add_argument(
        "--no-indexing",
        action="store_true",
        help="leave out the signed-in page with a file being indexed",
    )
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)

    xvfb = Xvfb(args.display)
    servers = FakeServers()
    home = Home()
    results = []
    m = None
    try:
        if not args.software:
            # As a user starts it: no variables that change how WebKit renders.
            home_env = home.env

            def env(inspector_port=None):
                e = home_env(inspector_port)
                e.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
                e.pop("LIBGL_ALWAYS_SOFTWARE", None)
                return e

            home.env = env
        m = Marlix(args.binary, home, inspector=True)
        m.wait_line(PAGE_LOADED_MAIN)
        m.main_window()

        def page(expr):
            try:
                return m.inspector.evaluate(expr)
            except HarnessError:  # a navigation in between: ask again
                m.inspector.close()
                return None

        wait_until(
            lambda: page('!!document.querySelector("[data-phase=language]")'), 60, "the onboarding"
        )
        if args.onboarding_script:
            print("onboarding  script:", page(args.onboarding_script))
        print("onboarding  running animations:", page(ANIMATIONS))
        m.inspector.close()  # no inspector session while measuring
        if not args.signed_in_only:
            time.sleep(args.settle)
            results.append(report("onboarding", measure(m.pid, args.seconds), m.pid))

        seed = set_storage_and_reload(
            {
                "marlix.locale": "de",
                "orvix-server-url": servers.urls["knowledge"],
                "orvix-session-token": "bench-token",
                "marlix.tour.v3": "1",
                "orvix-user-id": "anna@example.com",
            }
        )
        wait_until(lambda: page(seed), 30, "the seeded sign-in")
        wait_until(
            lambda: page('!!document.querySelector("[data-testid=workspace]")'), 60, "the workspace"
        )
        time.sleep(args.signed_in_settle)
        if args.signed_in_script:
            print("signed-in   script:", page(args.signed_in_script))
        print("signed-in   running animations:", page(ANIMATIONS))
        m.inspector.close()
        before = len(servers.requests())
        perf = None
        if args.perf_record:
            web = [pid for pid, name in family(m.pid).items() if name.startswith("WebKitWebProces")]
            perf = subprocess.Popen(
                [
                    "perf",
                    "record",
                    "-e",
                    "cpu-clock",
                    "-F",
                    "499",
                    "-g",
                    "-o",
                    args.perf_record,
                    "-p",
                    ",".join(str(p) for p in web + [m.pid]),
                    "--",
                    "sleep",
                    str(args.seconds),
                ],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
        results.append(report("signed-in", measure(m.pid, args.seconds), m.pid))
        if perf:
            perf.wait(30)
        if args.signed_in_after_script:
            print("signed-in   after:", page(args.signed_in_after_script))
        during = servers.requests()[before:]
        paths = {}
        for r in during:
            paths[r["method"] + " " + r["path"]] = paths.get(r["method"] + " " + r["path"], 0) + 1
        print("signed-in   requests while idle:", len(during), json.dumps(paths))

        if not args.no_indexing:
            servers.drop_file("anna@example.com", "endlos-indexiert.pdf")
            wait_until(
                lambda: page("(setTimeout(() => location.reload(), 50), 1)"), 30, "the reload"
            )
            wait_until(
                lambda: page(
                    '!!document.querySelector("[data-testid=dropzone-card] .animate-spin")'
                ),
                60,
                "the drop zone's spinner",
            )
            time.sleep(args.signed_in_settle)
            if args.indexing_script:
                print("indexing    script:", page(args.indexing_script))
            print("indexing    running animations:", page(ANIMATIONS))
            m.inspector.close()
            rest = results[-1]["cores"]
            results.append(
                report("indexing", measure(m.pid, args.seconds), m.pid, rest + INDEXING_EXTRA)
            )
    finally:
        if m:
            m.stop()
        servers.stop()
        home.cleanup()
        xvfb.stop()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
