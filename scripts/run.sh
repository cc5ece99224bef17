#!/usr/bin/env bash
# Installs what is missing, builds Marlix as users get it (a Release build: no test hooks) into
# build-release/, apart from the tests' build/, and starts it.
#
# Without configured servers (no -DMARLIX_KNOWLEDGE_URL=... given) the build points at
# the local demo servers, which this script then starts on 127.0.0.1 and prints how to sign in:
# the demo users anna@example.com and tom@example.com (two-factor code 654321) sign in through
# "Schon dabei? Login" with the code 123456; a new user starts with "Loslegen" and the invite code
# MLX-DEMO2026, then any address and the same code.
#
# Started from its build folder, Marlix does not register itself for launch at login (the log
# says so); its menu's "Bei Anmeldung starten" does that on request.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# shellcheck source=scripts/node-env.sh
source scripts/node-env.sh
dir=build-release
# Users get the program without the test programs and benchmarks, which would double the first build.
BUILD_DIR=$dir BUILD_TYPE=Release bash scripts/build.sh -DMARLIX_TEST_HOOKS=OFF -DBUILD_TESTING=OFF "$@"
if ! grep -q '^MARLIX_KNOWLEDGE_URL:STRING=.' "$dir/CMakeCache.txt" && [[ -z "${VITE_ORVIX_DEFAULT_URL:-}" ]]; then
  node web/tests/fake-servers/main.mjs --knowledge 8787 --control 8788 &
  demo=$!
  trap 'kill $demo 2>/dev/null' EXIT
fi
"./$dir/marlix"
