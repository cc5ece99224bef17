#!/bin/bash
# Recording CPU beside parecord, on the private PulseAudio daemon of scripts/pulse-env.sh:
#   bench/mix/run.sh BUILD_DIR [SECS]
# Plays a tone into both sources, records SECS (60) seconds with `bench_mix record`, then with two
# default `parecord`s (microphone and the default sink's monitor) at the same time, and prints the
# user + system CPU seconds of each.
set -u
BUILD=${1:?build folder}; SECS=${2:-60}
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"
source scripts/pulse-env.sh
work="$(mktemp -d "${TMPDIR:-/tmp}/marlix-bench-rec.XXXXXX")"
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth $((2 * SECS + 10)) sine 440 vol 0.3
paplay --device=marlix_both "$work/tone.wav" &
player=$!
sleep 0.5
/usr/bin/time -f "marlix: user %U s, system %S s" "$BUILD/bench/mix/bench_mix" record "$work/rec" "$SECS"
/usr/bin/time -f "parecord mic: user %U s, system %S s" timeout -s INT "$SECS" \
  parecord --device=marlix_mic "$work/pm.wav" &
p1=$!
/usr/bin/time -f "parecord sys: user %U s, system %S s" timeout -s INT "$SECS" \
  parecord --device=marlix_out.monitor "$work/ps.wav" &
p2=$!
wait $p1 $p2
kill $player 2>/dev/null
wait $player 2>/dev/null
rm -rf "$work"
$PULSE_CLEANUP
