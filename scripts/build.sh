#!/usr/bin/env bash
# Configures and builds everything (settings: see README) into build/, or into the folder
# BUILD_DIR names, as a BUILD_TYPE build (RelWithDebInfo unless set: with the test hooks).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/node-env.sh
source scripts/node-env.sh
dir="${BUILD_DIR:-build}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
