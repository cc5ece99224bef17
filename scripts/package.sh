#!/usr/bin/env bash
# Builds the Debian package of Marlix as users get it: the Release build without test hooks
# (in build-release/, as scripts/run.sh makes it; without the tests and benchmarks, so it needs
# neither GoogleTest nor cpp-httplib), packed by CPack into build-release/package/. Further
# arguments go to CMake (the servers of README's table, e.g. -DMARLIX_KNOWLEDGE_URL=...).
# The last line of the output is the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package >&2
# shellcheck source=scripts/node-env.sh
source scripts/node-env.sh
dir=${RELEASE_DIR:-build-release}
launcher=()
# Builds of the same sources share their compiler output where ccache is there.
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
BUILD_DIR=$dir BUILD_TYPE=Release bash scripts/build.sh -DMARLIX_TEST_HOOKS=OFF -DBUILD_TESTING=OFF \
  "${launcher[@]}" "$@" >&2
rm -rf "$dir/package"
cpack -G DEB --config "$dir/CPackConfig.cmake" -B "$dir/package" >&2
debs=("$dir"/package/*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f "${debs[0]}" ]]; then
  echo "package.sh: expected one .deb in $dir/package, found: ${debs[*]}" >&2
  exit 1
fi
realpath "${debs[0]}"
