#!/usr/bin/env bash
# Installs what building and running Marlix needs on Debian 12 (and, with --test, what the
# tests need), then the web application's packages from its lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

build_pkgs=(build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libasio-dev libcurl4-openssl-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libpulse-dev libbrotli-dev libsodium-dev libnotify-dev libx11-dev
  libxcb1-dev libxcb-randr0-dev libcpp-httplib-dev libgtest-dev libgmock-dev libssl-dev libgdk-pixbuf-2.0-dev
  pulseaudio-utils)
test_pkgs=(xvfb xauth xdotool x11-utils pulseaudio espeak-ng sox imagemagick chromium
  python3 dbus-x11 fonts-dejavu-core)

want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then want+=("${test_pkgs[@]}"); fi
if ! command -v node >/dev/null 2>&1; then want+=(nodejs npm); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ -f web/package-lock.json && ! -d web/node_modules ]]; then
  (cd web && npm ci --no-audit --no-fund)
fi
