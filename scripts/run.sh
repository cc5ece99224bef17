#!/usr/bin/env bash
# Installs what is missing, builds Marlix and starts it.
#
# Without configured servers (no -DMARLIX_KNOWLEDGE_URL=... given) the build points at
# the local demo servers, which this script then starts on 127.0.0.1: sign in with any address
# and the code 123456.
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
