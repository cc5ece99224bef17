#!/usr/bin/env bash
# Installs what building and running Marlix needs on Debian 12 (with --package, also what
# building its .deb needs; with --test, what the tests need): Debian's packages, a Node.js that fits the web build when the machine has none or
# an older one (Debian 12's is 18), and the web application's packages from its lock file. Says
# what it did. Debian's packages need root: run it as root, or as a user who may use sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/node-env.sh
source scripts/node-env.sh

# Packages come without their recommendations, and a minimal Debian has little beyond them, so
# every tool the project calls is named: ca-certificates for every HTTPS connection (npm, the
# program's own uploads and updates), file for cpack's .deb (dpkg-shlibdeps reads the program's
# libraries with it), openssl for the tests' TLS server certificate, python3-gi and
# gir1.2-webkit2-4.1 for the scripts that drive a WebKitGTK page (the hashing benchmark),
# clang-format for the format check of the native sources, shellcheck for that of the scripts,
# black for that of the Python window tests and benches.
# PipeWire with its pulse server and WirePlumber run the sound-server tests once more, as
# Debian's desktop runs them; without recommendations, so that PulseAudio stays (PipeWire's
# client libraries, which they recommend, would remove it).
build_pkgs=(build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libasio-dev libcurl4-openssl-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libpulse-dev libbrotli-dev libsodium-dev libnotify-dev libx11-dev
  libxcb1-dev libxcb-randr0-dev libssl-dev libgdk-pixbuf-2.0-dev
  pulseaudio-utils librsvg2-bin libayatana-appindicator3-1 ca-certificates)
package_pkgs=(dpkg-dev file)
test_pkgs=("${package_pkgs[@]}" libcpp-httplib-dev libgtest-dev libgmock-dev xvfb xauth xdotool x11-utils
  pulseaudio pipewire pipewire-pulse wireplumber espeak-ng sox imagemagick chromium clang-format
  shellcheck black
  python3 dbus-x11 fonts-dejavu-core desktop-file-utils appstream python3-gi gir1.2-webkit2-4.1 openssl)

# The project's own Node.js, taken from the npm registry (the packages node-linux-<cpu> carry the
# official binary) with the npm client that goes with it; each tarball is checked against its
# SHA-512 here as well as by npm.
node_version=24.24.0
npm_version=11.19.1
declare -A node_sha512=(
  [x64]=c5837803b5c0718c66a8806db5293b7ea73e6c9cec668203eef3a446dd10d793f6d528dcf4d7683905a4f78618b3c2d035a09484decfd0acf4aae0bb43afbf4c
  [arm64]=a71420e8d4b23526c391cfe4a7533e0225562f9a629a5f86c00eea565868fdcc1d27fec41dbc561a5c8ce2b9da0edb1237aa294484506f79add2dce8b250e8b5
)
npm_sha512=cedb312b1b7f92421a02cfb68b4194e88f8346651dacd6acc5364a25ef5309d4a32b19616a1ff8aff865e7280c0fa5c0835a99f5cd93368991e2a80ec9da75d2

say() { echo "install-deps: $*"; }

want=("${build_pkgs[@]}")
case "${1:-}" in
  --test) want+=("${test_pkgs[@]}") ;;
  --package) want+=("${package_pkgs[@]}") ;;
esac
# Without a fitting Node.js, Debian's npm fetches the project's own (it brings Debian's Node 18).
if ! marlix_node_fits && ! command -v npm >/dev/null 2>&1; then want+=(npm); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    say "these Debian packages are missing: ${missing[*]}"
    say "installing them needs root, and this user is neither root nor has sudo. As root, run"
    echo "    apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    say "and then this script again (or run this script itself as root)."
    exit 1
  fi
  say "installing Debian packages: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A Node.js for the web build, kept in .tools/node (put on PATH by scripts/node-env.sh).
tools_node_ok() {
  [[ -x .tools/node/bin/node && "$(.tools/node/bin/node --version 2>/dev/null)" == "v$node_version" &&
     "$(.tools/node/bin/npm --version 2>/dev/null)" == "$npm_version" ]]
}
if ! marlix_node_fits || { [[ -d .tools/node ]] && ! tools_node_ok; }; then
  found=$(command -v node || true)
  if [[ -n "$found" && "$found" != "$PWD/.tools/node/bin/node" ]]; then
    say "Node.js $(node --version) at $found is older than the web build needs (>= $(marlix_node_needed))"
  elif [[ -z "$found" ]]; then
    say "no Node.js found; the web build needs >= $(marlix_node_needed)"
  fi
  case "$(uname -m)" in
    x86_64) cpu=x64 ;;
    aarch64 | arm64) cpu=arm64 ;;
    *) say "no Node.js $node_version for this processor ($(uname -m)); install Node.js >= $(marlix_node_needed) and run again" >&2
       exit 1 ;;
  esac
  say "bringing Node.js $node_version and npm $npm_version into .tools/node (from the npm registry)"
  fetch=$(mktemp -d)
  trap 'rm -rf "$fetch"' EXIT
  if ! (cd "$fetch" && npm pack --no-fund --loglevel=error "node-linux-$cpu@$node_version" "npm@$npm_version" >/dev/null); then
    say "could not fetch node-linux-$cpu@$node_version and npm@$npm_version with npm (its message is above)" >&2
    exit 1
  fi
  check() {
    [[ "$(sha512sum "$1" | cut -d' ' -f1)" == "$2" ]] || { say "$1 has not the expected SHA-512; nothing installed" >&2; exit 1; }
  }
  check "$fetch/node-linux-$cpu-$node_version.tgz" "${node_sha512[$cpu]}"
  check "$fetch/npm-$npm_version.tgz" "$npm_sha512"
  new="$fetch/node"
  mkdir -p "$new/lib/node_modules/npm"
  tar -xzf "$fetch/node-linux-$cpu-$node_version.tgz" -C "$new" --strip-components=1 package/bin package/LICENSE
  tar -xzf "$fetch/npm-$npm_version.tgz" -C "$new/lib/node_modules/npm" --strip-components=1
  # npm and npx run on this node whatever else PATH holds, and so do the scripts they start. The
  # machine's npm settings (/etc/npmrc, where Debian's npm keeps them: registry, certificates)
  # hold for them too.
  for tool in npm npx; do
    cat >"$new/bin/$tool" <<SH
#!/bin/sh
here=\$(dirname "\$(readlink -f "\$0")")
if [ -z "\${npm_config_globalconfig:-}" ] && [ -f /etc/npmrc ]; then
  npm_config_globalconfig=/etc/npmrc
  export npm_config_globalconfig
fi
PATH="\$here:\$PATH" exec "\$here/node" "\$here/../lib/node_modules/npm/bin/$tool-cli.js" "\$@"
SH
    chmod +x "$new/bin/$tool"
  done
  mkdir -p .tools
  rm -rf .tools/node
  mv "$new" .tools/node
  # shellcheck source=scripts/node-env.sh
  source scripts/node-env.sh
  tools_node_ok || { say "the Node.js in .tools/node does not run" >&2; exit 1; }
  say "using Node.js $(node --version) and npm $(npm --version) from .tools/node"
fi

if [[ -f web/package-lock.json ]]; then bash scripts/web-packages.sh; fi
if ((${#missing[@]} == 0)); then
  say "Debian's packages are in place; Node.js $(node --version) from $(command -v node)"
fi
