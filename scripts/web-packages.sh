#!/usr/bin/env bash
# Installs the web application's packages from its lock file (npm ci) unless web/node_modules
# already holds what this very lock file names: a stamp there keeps the lock file's hash.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/node-env.sh
source scripts/node-env.sh
cd web
stamp=node_modules/.package-lock.sha256
lock=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$lock" ]]; then exit 0; fi
if [[ -d node_modules ]]; then
  echo "web-packages: package-lock.json changed since web/node_modules was installed: npm ci"
else
  echo "web-packages: installing the web packages from package-lock.json: npm ci"
fi
npm ci --no-audit --no-fund --loglevel=error
# A new file, never a write through a link into another tree's copy of node_modules.
echo "$lock" >"$stamp.new"
mv "$stamp.new" "$stamp"
