#!/bin/bash
# Meeting detection's process query on the private PulseAudio daemon of scripts/pulse-env.sh:
#   bench/pulse/run.sh BUILD_DIR [QUERIES]
set -u
BUILD=${1:?build folder}; QUERIES=${2:-200}
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"
source scripts/pulse-env.sh
"$BUILD/bench/pulse/bench_pulse" "$QUERIES"
status=$?
$PULSE_CLEANUP
exit $status
