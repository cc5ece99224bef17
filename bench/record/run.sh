#!/bin/bash
# Processor cost of recording microphone and system audio: Marlix's recording engine beside two
# parecord processes, on the private PulseAudio daemon of scripts/pulse-env.sh, pair by pair:
#   [HOLDERS=1] [SERVER=pipewire] bench/record/run.sh BUILD_DIR [SECS (20)] [PAIRS (5)]
# SERVER=pipewire runs both on a private PipeWire with its pulse server (scripts/pipewire-env.sh)
# instead; the server's own time is then that of PipeWire's pulse server.
# A tone with a little noise plays into both the virtual microphone and the default sink for the
# whole run, so that both tracks carry sound. Each side records SECS + 3 seconds; prints each
# pair's processor time (user + system, every thread) over SECS seconds of steady recording on
# both sides and their ratio, then the medians (record_cost.py says why the window).
#
# HOLDERS=0 (the default) leaves out the two 10 ms readers that scripts/pulse-env.sh starts for the
# tests, so that the sinks run at the latency the recording streams ask for, as on a machine
# where nothing else records; HOLDERS=1 keeps them (every client then gets 10 ms fragments).
#
# The sound server's own time is printed beside, but not counted in the ratio, which compares
# the recording processes alone: what a user sees next to parecord is the recorder's own cost.
# With the readers it is the same for both sides;
# without them the server works a little harder for Marlix: its streams begin with fragments of
# 4096 frames, so that their first timing answer, which places the tracks' start, comes early,
# and only then go on in fragments of 300 ms, where parecord lets the source run at its longest
# latency throughout. That is the price of placing the tracks' start, not work of the engine's
# own.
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
if [ "${SERVER:-pulseaudio}" = pipewire ]; then
  source scripts/pipewire-env.sh
  server_pid="$marlix_pw_pulse_pid"
else
  MARLIX_PULSE_READERS="${HOLDERS:-0}"
  source scripts/pulse-env.sh
  server_pid="$marlix_pulse_pid"
fi
[ -n "${PULSE_SERVER:-}" ] || exit 1

sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 60 sine 440 vol 0.3 : synth 60 whitenoise vol 0.02
total=$((3 * (SECS + 4) + PAIRS * (2 * SECS + 16) + 60))
loops=$((total / 60 + 1))
(for _ in $(seq 1 "$loops"); do paplay --device=marlix_both "$work/tone.wav" 2>/dev/null || break; done) &
player=$!
sleep 0.5
python3 "$ROOT/bench/record/record_cost.py" --driver "$DRIVER" --seconds "$SECS" --pairs "$PAIRS" \
  --pulse-pid "$server_pid" --work "$work"
