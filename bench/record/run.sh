#!/bin/bash
# Processor cost of recording microphone and system audio: Marlix's recording engine beside two
# parecord processes, on the private PulseAudio daemon of scripts/pulse-env.sh, pair by pair:
#   bench/record/run.sh BUILD_DIR [SECS (20)] [PAIRS (5)]
# A tone with a little noise plays into both the virtual microphone and the default sink for the
# whole run, so that both tracks carry sound. Prints each pair's processor time (user + system)
# of both sides and their ratio, then the medians.
#
# The sound server's own time is printed beside, but not counted in the ratio: in this set-up
# the two readers of pulse-env.sh hold both sinks at a 10 ms buffer (as a sound card would run),
# so the server renders the same blocks for both sides and what differs is only the handing out
# of fragments to the recording clients.
set -u
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR [SECS] [PAIRS]}" && pwd)
SECS=${2:-20}
PAIRS=${3:-5}
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
DRIVER="$BUILD/bench/record/bench_record"
[ -x "$DRIVER" ] || { echo "build the target bench_record in $BUILD first" >&2; exit 2; }
cd "$ROOT"
work="$(mktemp -d "${TMPDIR:-/tmp}/marlix-bench-record.XXXXXX")"
player=""
finish() {
  if [ -n "$player" ]; then
    # shellcheck disable=SC2046
    kill $(ps -o pid= --ppid "$player") "$player" 2>/dev/null
    wait "$player" 2>/dev/null
  fi
  rm -rf "$work"
  $PULSE_CLEANUP
}
trap finish EXIT
source scripts/pulse-env.sh
[ -n "${PULSE_SERVER:-}" ] || exit 1

sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 60 sine 440 vol 0.3 : synth 60 whitenoise vol 0.02
total=$((3 * SECS + PAIRS * (2 * SECS + 10) + 60))
loops=$((total / 60 + 1))
(for _ in $(seq 1 "$loops"); do paplay --device=marlix_both "$work/tone.wav" 2>/dev/null || break; done) &
player=$!
sleep 0.5
python3 "$ROOT/bench/record/record_cost.py" --driver "$DRIVER" --seconds "$SECS" --pairs "$PAIRS" \
  --pulse-pid "$marlix_pulse_pid" --work "$work"
