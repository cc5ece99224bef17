#!/usr/bin/env bash
# Installs what is missing, builds Marlix and starts it.
#
# Without configured servers (no -DMARLIX_KNOWLEDGE_URL=... given) the build points at
# the local demo servers, which this script then starts on 127.0.0.1 and prints how to sign in:
# the demo users anna@example.com and tom@example.com (two-factor code 654321) sign in through
# "Schon dabei? Login" with the code 123456; a new user starts with "Loslegen" and the invite code
# MLX-DEMO2026, then any address and the same code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh "$@"
if ! grep -q '^MARLIX_KNOWLEDGE_URL:STRING=.' build/CMakeCache.txt && [[ -z "${VITE_ORVIX_DEFAULT_URL:-}" ]]; then
  node web/tests/fake-servers/main.mjs --knowledge 8787 --control 8788 &
  demo=$!
  trap 'kill $demo 2>/dev/null' EXIT
fi
./build/marlix
