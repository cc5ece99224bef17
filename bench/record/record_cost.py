#!/usr/bin/env python3
"""Processor cost of a recording (microphone and system audio) with Marlix's engine beside two
parecord processes recording the same sources for the same time, pair by pair (A B A B ...).

A: `bench_record record` (the RecordingManager on the sound server).
B: two `parecord --file-format=wav` (16-bit mono, as the tracks are written), one on the default
   source, one on the default sink's monitor.

The figure that counts is the processor time (user + system, every thread) over the same window
of steady recording on both sides: from SETTLE seconds after the start for SECS seconds, read
from the processes' own counters, minus what the driver costs over such a window when idle.
Start-up and shut-down are left out on both sides: they are paid once per recording (a program
start for parecord, the connection and the streams for the engine), and a meeting lasts long
enough for them not to matter. The whole runs' times (wait4) are printed beside.

The sound server's own time over the window is printed too (it is not part of the ratio: see
run.sh)."""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import wave


def task_cpu(pid):
    """Seconds on the processor of every thread of `pid` so far (nanosecond counters)."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0.0
    for t in tasks:
        try:
            with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


class Window:
    """Processor time of some processes (and the sound server) over SECS seconds."""

    def __init__(self, pids, server_pid):
        self.pids, self.server_pid = pids, server_pid

    def measure(self, secs):
        before = [task_cpu(p) for p in self.pids]
        s0 = task_cpu(self.server_pid) if self.server_pid else 0.0
        time.sleep(secs)
        after = [task_cpu(p) for p in self.pids]
        s1 = task_cpu(self.server_pid) if self.server_pid else 0.0
        return sum(after) - sum(before), s1 - s0


def wait_cpu(proc):
    _, status, rusage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return rusage.ru_utime + rusage.ru_stime


def run_driver(a, args, ready):
    """Runs the driver for settle + seconds + tail; its window starts `settle` after `ready`."""
    proc = subprocess.Popen([a.driver, *args], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    if line != ready:
        proc.kill()
        wait_cpu(proc)
        sys.exit(f"bench_record {args[0]} did not start ({line!r})")
    time.sleep(a.settle)
    window, server = Window([proc.pid], a.pulse_pid).measure(a.seconds)
    out = proc.stdout.read()
    whole = wait_cpu(proc)
    if proc.returncode != 0:
        sys.exit(f"bench_record {args[0]} failed ({proc.returncode})")
    return window, server, whole, out


def run_marlix(a):
    folder = tempfile.mkdtemp(dir=a.work, prefix="marlix-")
    total = a.settle + a.seconds + a.tail
    window, server, whole, out = run_driver(a, ["record", folder, str(total)], "recording")
    frames = {}
    for line in out.split("\n"):
        parts = line.split()
        if len(parts) == 3:
            frames[parts[0]] = int(parts[1]) / int(parts[2])
    return window, server, whole, frames, total


def run_idle(a):
    window, _, _, _ = run_driver(a, ["idle", str(a.settle + a.seconds + a.tail)], "idle")
    return window


def run_parecord(a):
    folder = tempfile.mkdtemp(dir=a.work, prefix="parecord-")
    common = ["--file-format=wav", "--format=s16le", "--channels=1", "--rate=48000"]
    files = {"mic.wav": "@DEFAULT_SOURCE@", "sys.wav": "@DEFAULT_MONITOR@"}
    procs = [
        subprocess.Popen(["parecord", f"--device={dev}", *common, os.path.join(folder, name)])
        for name, dev in files.items()
    ]
    time.sleep(a.settle)
    window, server = Window([p.pid for p in procs], a.pulse_pid).measure(a.seconds)
    time.sleep(a.tail)
    for p in procs:
        p.send_signal(signal.SIGINT)
    whole = sum(wait_cpu(p) for p in procs)
    frames = {}
    for name in files:
        try:
            with wave.open(os.path.join(folder, name)) as w:
                frames[name] = w.getnframes() / w.getframerate()
        except (OSError, wave.Error, EOFError):
            frames[name] = 0.0
    return window, server, whole, frames


def ms(x):
    return f"{x * 1000:6.1f} ms"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--seconds", type=float, default=20, help="the measured window")
    ap.add_argument("--settle", type=float, default=2, help="from the start to the window")
    ap.add_argument("--tail", type=float, default=1, help="from the window to the stop")
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--idle-runs", type=int, default=3)
    ap.add_argument("--pulse-pid", type=int, default=0)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()

    idle = statistics.median(run_idle(a) for _ in range(a.idle_runs))
    print(
        f"driver idle over {a.seconds:g} s: {ms(idle)} (median of {a.idle_runs}); {a.pairs} pairs, "
        f"each side recording {a.settle + a.seconds + a.tail:g} s, measured over {a.seconds:g} s "
        f"from {a.settle:g} s after the start"
    )
    rows = []
    for i in range(1, a.pairs + 1):
        wa, sa, whole_a, fa, total = run_marlix(a)
        wb, sb, whole_b, fb = run_parecord(a)
        wa = max(wa - idle, 1e-6)
        row = dict(a=wa, b=wb, r=wa / wb, sa=sa, sb=sb, whole_a=whole_a, whole_b=whole_b)
        rows.append(row)
        print(
            f"pair {i}: marlix {ms(wa)}  parecord {ms(wb)}  ratio {row['r']:.2f}"
            f"  | server {ms(sa)} / {ms(sb)}"
            f"  | whole runs {ms(whole_a)} / {ms(whole_b)}"
            f"  | tracks {fa.get('mic.wav', 0):.2f}+{fa.get('sys.wav', 0):.2f} s"
            f" / {fb['mic.wav']:.2f}+{fb['sys.wav']:.2f} s",
            flush=True,
        )

    med = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
    with_server = statistics.median((r["a"] + r["sa"]) / (r["b"] + r["sb"]) for r in rows)
    whole = statistics.median(r["whole_a"] / r["whole_b"] for r in rows)
    print(
        f"median over {a.seconds:g} s: marlix {ms(med['a'])}  parecord {ms(med['b'])}  "
        f"ratio marlix/parecord {med['r']:.2f} (median of the pairs' ratios)"
    )
    print(
        f"sound server over the window: marlix {ms(med['sa'])}  parecord {ms(med['sb'])}; "
        f"ratio with the server's time added to each side {with_server:.2f}"
    )
    print(
        f"whole runs (start-up and shut-down included, {total:g} s): marlix {ms(med['whole_a'])}  "
        f"parecord {ms(med['whole_b'])}  ratio {whole:.2f}"
    )


if __name__ == "__main__":
    main()
