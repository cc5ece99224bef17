#!/usr/bin/env python3
"""Processor cost of a recording (microphone and system audio) with Marlix's engine beside two
parecord processes recording the same sources for the same time, pair by pair (A B A B ...).

A: `bench_record record` (the RecordingManager on the sound server), user + system time of the
   whole process, minus the median of the same process left idle for the same time.
B: two `parecord --file-format=wav` (16-bit mono, as the tracks are written), one on the default
   source, one on the default sink's monitor; user + system time of both.

The sound server's own processor time during each run is printed beside (it is not part of the
ratio: see run.sh)."""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import wave


def child_cpu(rusage):
    return rusage.ru_utime + rusage.ru_stime


def daemon_cpu(pid):
    """Seconds of processor time of every thread of `pid` (nanosecond counters where present)."""
    if not pid:
        return 0.0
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


def wait_cpu(proc):
    _, status, rusage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return child_cpu(rusage)


def run_marlix(driver, secs, work):
    folder = tempfile.mkdtemp(dir=work, prefix="marlix-")
    proc = subprocess.Popen([driver, "record", folder, str(secs)], stdout=subprocess.PIPE, text=True)
    out = proc.stdout.read()
    cpu = wait_cpu(proc)
    if proc.returncode != 0:
        sys.exit(f"bench_record record failed ({proc.returncode})")
    frames = {}
    for line in out.split("\n"):
        parts = line.split()
        if len(parts) == 3:
            frames[parts[0]] = int(parts[1]) / int(parts[2])
    return cpu, frames


def run_idle(driver, secs):
    proc = subprocess.Popen([driver, "idle", str(secs)])
    cpu = wait_cpu(proc)
    if proc.returncode != 0:
        sys.exit(f"bench_record idle failed ({proc.returncode})")
    return cpu


def run_parecord(secs, work):
    folder = tempfile.mkdtemp(dir=work, prefix="parecord-")
    common = ["--file-format=wav", "--format=s16le", "--channels=1", "--rate=48000"]
    files = {"mic.wav": "@DEFAULT_SOURCE@", "sys.wav": "@DEFAULT_MONITOR@"}
    procs = {
        name: subprocess.Popen(["parecord", f"--device={dev}", *common, os.path.join(folder, name)])
        for name, dev in files.items()
    }
    time.sleep(secs)
    for p in procs.values():
        p.send_signal(signal.SIGINT)
    cpu = sum(wait_cpu(p) for p in procs.values())
    frames = {}
    for name in files:
        try:
            with wave.open(os.path.join(folder, name)) as w:
                frames[name] = w.getnframes() / w.getframerate()
        except (OSError, wave.Error, EOFError):
            frames[name] = 0.0
    return cpu, frames


def ms(x):
    return f"{x * 1000:7.1f} ms"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--idle-runs", type=int, default=3)
    ap.add_argument("--pulse-pid", type=int, default=0)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()

    idle = statistics.median(run_idle(a.driver, a.seconds) for _ in range(a.idle_runs))
    print(f"driver idle for {a.seconds:g} s: {ms(idle)} (median of {a.idle_runs}); "
          f"{a.pairs} pairs of {a.seconds:g} s recordings")
    rows = []
    for i in range(1, a.pairs + 1):
        d0 = daemon_cpu(a.pulse_pid)
        ma, fa = run_marlix(a.driver, a.seconds, a.work)
        d1 = daemon_cpu(a.pulse_pid)
        pb, fb = run_parecord(a.seconds, a.work)
        d2 = daemon_cpu(a.pulse_pid)
        am = max(ma - idle, 1e-6)
        row = dict(a=am, b=pb, r=am / pb, da=d1 - d0, db=d2 - d1)
        rows.append(row)
        print(f"pair {i}: marlix {ms(am)} (mic {fa.get('mic.wav', 0):.2f} s, sys {fa.get('sys.wav', 0):.2f} s)"
              f"  parecord {ms(pb)} (mic {fb['mic.wav']:.2f} s, sys {fb['sys.wav']:.2f} s)"
              f"  ratio {row['r']:.2f}   server: {ms(row['da'])} / {ms(row['db'])}", flush=True)

    med = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
    with_server = statistics.median((r["a"] + r["da"]) / (r["b"] + r["db"]) for r in rows)
    print(f"median: marlix {ms(med['a'])}  parecord {ms(med['b'])}  "
          f"ratio marlix/parecord {med['r']:.2f} (median of the pairs' ratios)")
    print(f"sound server during the runs: marlix {ms(med['da'])}  parecord {ms(med['db'])}; "
          f"ratio with the server's time added to each side {with_server:.2f}")


if __name__ == "__main__":
    main()
