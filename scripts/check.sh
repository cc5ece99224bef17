#!/usr/bin/env bash
# The fast checks, for a developer before a commit: the format check (clang-format, Prettier, black
# and the script check), the pages' type check, lint and circle check, the build with the native
# unit tests, and Vitest. About a minute on a warm build (build/, as scripts/build.sh makes it).
# The format check, the native and the pages' checks run side by side; each step's output is
# shown when it fails.
# The sound-server, window and page-flow tests, and the package, are left to scripts/test.sh.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=scripts/node-env.sh
source scripts/node-env.sh
work=$(mktemp -d /tmp/marlix-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

# step NAME COMMAND...: runs the command with its output in a log; says how it went.
step() {
  local name=$1 begun=$SECONDS
  shift
  if "$@" >"$work/$name.log" 2>&1; then
    echo "check: $name ok ($((SECONDS - begun)) s)"
  else
    echo "check: $name FAILED ($((SECONDS - begun)) s):"
    sed 's/^/  /' "$work/$name.log"
    return 1
  fi
}

unit_tests() { (cd build && ctest -L '^unit$' -j "$(nproc)" --output-on-failure --timeout 120); }
native() {
  step build bash scripts/build.sh || return 1
  step unit unit_tests
}
pages() {
  local rc=0
  step typecheck npm --prefix web run --silent typecheck || rc=1
  step lint npm --prefix web run --silent lint || rc=1
  step vitest npm --prefix web test --silent || rc=1
  return $rc
}

begun=$SECONDS
step format bash scripts/format.sh --check &
format_pid=$!
native &
native_pid=$!
pages
pages_rc=$?
wait "$native_pid"
native_rc=$?
wait "$format_pid"
format_rc=$?
if ((format_rc || native_rc || pages_rc)); then
  echo "check: failed after $((SECONDS - begun)) s" >&2
  exit 1
fi
echo "check: all passed in $((SECONDS - begun)) s"
