# shellcheck shell=bash
# Source this file (bash): puts the project's own Node.js first on PATH when install-deps.sh
# brought one into .tools/node, and defines `marlix_node_fits`, which tells whether the node and
# npm on PATH are new enough for the web build (the "engines" range of web/package.json).

marlix_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
marlix_tools_node="$marlix_root/.tools/node"
if [[ -x "$marlix_tools_node/bin/node" && ":$PATH:" != *":$marlix_tools_node/bin:"* ]]; then
  export PATH="$marlix_tools_node/bin:$PATH"
fi

# The lowest Node.js version the web build takes, e.g. "20.19".
marlix_node_needed() {
  sed -n 's/.*"node": *">=\([0-9.]*\)".*/\1/p' "$marlix_root/web/package.json" | head -n 1
}

# True when `node` and `npm` are on PATH and node is at least the needed version.
marlix_node_fits() {
  local have need
  command -v npm >/dev/null 2>&1 || return 1
  have=$(node --version 2>/dev/null) || return 1
  need=$(marlix_node_needed)
  [[ -n "$need" ]] || return 0
  [[ "$(printf '%s\n%s\n' "$need" "${have#v}" | sort -V | head -n 1)" == "$need" ]]
}
