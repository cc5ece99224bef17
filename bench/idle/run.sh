#!/bin/bash
# Idle cost of the real window (onboarding, then the signed-in page with nothing happening):
#   bench/idle/run.sh [BINARY] [options of idle_cost.py, e.g. --seconds 20]
set -u
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BIN="$ROOT/build/marlix"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    BIN="$1"
    shift
fi
exec python3 "$ROOT/bench/idle/idle_cost.py" --binary "$(realpath "$BIN")" "$@"
