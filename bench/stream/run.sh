#!/bin/bash
# A long answer streamed into the chat's answer renderer while keys are pressed:
#   bench/stream/run.sh [KILOBYTES] [CHARS_PER_FRAME] [chromium,webkit] [whole,blocks]
set -eu
exec node "$(dirname "$0")/bench.mjs" "$@"
