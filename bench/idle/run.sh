#!/bin/bash
# Idle cost of the real window (onboarding, then the signed-in page with nothing happening):
#   bench/idle/run.sh [BINARY] [extra options of idle_cost.py]
set -u
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BIN=$(realpath "${1:-$ROOT/build/marlix}")
shift || true
exec python3 "$ROOT/bench/idle/idle_cost.py" --binary "$BIN" "$@"
