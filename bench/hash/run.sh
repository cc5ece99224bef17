#!/bin/bash
# Hashing an attachment in the page against sha256sum: bench/hash/run.sh [MEGABYTES] [ROUNDS] [chromium,webkit]
set -eu
exec node "$(dirname "$0")/bench.mjs" "$@"
