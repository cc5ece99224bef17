#!/usr/bin/env bash
# Tries the README's two commands the way a new user meets them: on a stock Debian 12 (a
# debootstrap "minbase" system: no Node.js, no sudo, no compiler, no locale set) it clones this
# repository's committed state, runs the test command (CI=true: a skip fails it) and then the run
# command under a private X display, and checks that the main window appears. Takes an hour or
# more; it is not part of the test command.
#
#   sudo bash tools/stock-debian/check.sh [--keep] [--reuse]
#
#   --reuse  take the Debian system already in $MARLIX_STOCK_ROOT (left by --keep) and bring its
#            clone up to date, instead of making both anew (to go on after a mend)
#   --keep   leave the Debian system in place at the end (the mounts are always undone)
#
# Settings: MARLIX_STOCK_ROOT (default /var/tmp/deb12), MARLIX_STOCK_LOGS (default
# /var/tmp/deb12-logs), MARLIX_STOCK_CPUS (processors for everything inside, as taskset's list,
# e.g. 5-7 to leave the others free; default all of them), MARLIX_STOCK_MIRROR (default
# http://deb.debian.org/debian), MARLIX_STOCK_STEPS (which of "test run" to do, default both).
set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
target=${MARLIX_STOCK_ROOT:-/var/tmp/deb12}
logs=${MARLIX_STOCK_LOGS:-/var/tmp/deb12-logs}
cpus=${MARLIX_STOCK_CPUS:-0-$(($(nproc --all) - 1))}
mirror=${MARLIX_STOCK_MIRROR:-http://deb.debian.org/debian}
steps=${MARLIX_STOCK_STEPS:-test run}
keep=0
reuse=0
for a in "$@"; do
  case "$a" in
    --keep) keep=1 ;;
    --reuse) reuse=1 ;;
    *) echo "check: unknown argument $a" >&2; exit 2 ;;
  esac
done

say() { echo "check $(date -u +%H:%M:%S): $*"; }
die() { say "FAILED: $*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || die "needs root (debootstrap, chroot and the mounts)"
[[ "$target" == /* && "$target" != / ]] || die "MARLIX_STOCK_ROOT must be an absolute folder, not $target"
mkdir -p "$logs"

# Everything inside runs on these processors, with the environment of a fresh root login.
inside() {
  taskset -c "$cpus" chroot "$target" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb "$@"
}

mounts=(proc sys dev dev/pts dev/shm)
# Ends what still runs inside the Debian system (each process by its id) and undoes the mounts.
cleanup() {
  local pids=() p r
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    [[ "$r" == "$target" ]] && pids+=("${p#/proc/}")
  done
  if ((${#pids[@]})); then
    say "ending the processes left inside: ${pids[*]}"
    kill "${pids[@]}" 2>/dev/null || true
    sleep 2
    kill -9 "${pids[@]}" 2>/dev/null || true
  fi
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    if mountpoint -q "$target/${mounts[i]}"; then
      umount "$target/${mounts[i]}" || umount -l "$target/${mounts[i]}" || say "could not unmount $target/${mounts[i]}"
    fi
  done
  if ((keep == 0)) && [[ -d "$target" ]] && ! grep -q " $target/" /proc/mounts; then
    say "removing $target"
    rm -rf --one-file-system "$target"
  fi
}

# 1. A stock Debian 12.
if ((reuse == 1)) && [[ -f "$target/etc/debian_version" && ! -d "$target/debootstrap" ]]; then  # (debootstrap/ stays only when it broke off)
  say "reusing the Debian system in $target"
else
  [[ -e "$target" ]] && die "$target exists already (remove it, or pass --reuse)"
  command -v debootstrap >/dev/null || {
    say "installing debootstrap"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
  }
  say "debootstrap --variant=minbase bookworm $target $mirror (log: $logs/debootstrap.log)"
  taskset -c "$cpus" debootstrap --variant=minbase bookworm "$target" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
    die "debootstrap (see $logs/debootstrap.log)"
fi
# As the Debian installer sets it up: the release's updates and its security archive too.
cat >"$target/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
trap cleanup EXIT

say "mounting /proc, /sys, /dev, /dev/pts and /dev/shm into $target"
mount -t proc proc "$target/proc"
mount -t sysfs sys "$target/sys"
mount --bind /dev "$target/dev"
mount --bind /dev/pts "$target/dev/pts"
mount -t tmpfs -o mode=1777 shm "$target/dev/shm"
cp /etc/resolv.conf "$target/etc/resolv.conf" 2>/dev/null || true

# Where this machine reaches the package registries through a TLS-inspecting gateway, its
# certificates and npm settings go in as well. That belongs to the machine's network, not to
# the project: a user's machine needs neither, and without them on the host nothing is copied.
shopt -s nullglob
cas=(/usr/local/share/ca-certificates/*.crt)
shopt -u nullglob
if ((${#cas[@]})); then
  say "this machine has its own certificate authorities: copying ${cas[*]##*/} in"
  mkdir -p "$target/usr/local/share/ca-certificates"
  cp "${cas[@]}" "$target/usr/local/share/ca-certificates/"
  inside sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ca-certificates >/dev/null && update-ca-certificates >/dev/null' ||
    die "could not install the certificates inside"
fi
if [[ -f /etc/npmrc ]]; then
  say "this machine has npm settings in /etc/npmrc: copying them in"
  cp /etc/npmrc "$target/etc/npmrc"
fi

# 2. The project as a user's clone: only what is committed.
if ((reuse == 1)) && [[ -d "$target/root/marlix/.git" ]]; then
  # Its builds, .tools/node and web/node_modules stay: the scripts take up where they left off.
  say "bringing $target/root/marlix up to $(git -C "$here" rev-parse --short HEAD) (git pull)"
  git -C "$target/root/marlix" pull -q --ff-only
else
  say "cloning $here into $target/root/marlix ($(git -C "$here" rev-parse --short HEAD))"
  rm -rf "$target/root/marlix"
  git clone -q "$here" "$target/root/marlix"
fi

# 3. The test command.
if [[ " $steps " == *" test "* ]]; then
  say "test command: CI=true bash scripts/test.sh (log: $logs/test.log)"
  rc=0
  inside CI=true bash -c 'cd /root/marlix && bash scripts/test.sh' >"$logs/test.log" 2>&1 || rc=$?
  tail -n 15 "$logs/test.log"
  [[ $rc -eq 0 && "$(tail -n 1 "$logs/test.log")" == "all test groups passed" ]] ||
    die "the test command ended with $rc (see $logs/test.log)"
  say "the test command passed"
fi

# 4. The run command, on a private display, until the main window shows.
if [[ " $steps " == *" run "* ]]; then
  inside sh -c 'command -v Xvfb && command -v xdotool && command -v import' >/dev/null ||
    inside sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb xauth xdotool imagemagick >/dev/null'
  # Xvfb takes a free display itself (X's abstract sockets are shared with the host, so a number
  # free inside may be taken outside) and names it on a pipe.
  say "starting Xvfb inside"
  rm -f "$target/tmp/xvfb-display"
  mkfifo "$target/tmp/xvfb-display"
  inside sh -c 'exec Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>/tmp/xvfb-display' >"$logs/xvfb.log" 2>&1 &
  n=""
  read -r n <"$target/tmp/xvfb-display" || true
  rm -f "$target/tmp/xvfb-display"
  [[ -n "$n" ]] || { cat "$logs/xvfb.log"; die "Xvfb did not start inside"; }
  display=":$n"
  say "Xvfb is up on $display"
  say "run command: bash scripts/run.sh (log: $logs/run.log)"
  inside DISPLAY="$display" bash -c 'cd /root/marlix && exec bash scripts/run.sh' >"$logs/run.log" 2>&1 &
  run_pid=$!
  # The Release build comes first; allow it an hour on few processors.
  window=""
  for _ in $(seq 1800); do
    window=$(inside DISPLAY="$display" xdotool search --onlyvisible --class com.tannerby.marlix 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 2
  done
  [[ -n "$window" ]] || { tail -n 30 "$logs/run.log"; die "the main window did not appear (see $logs/run.log)"; }
  sleep 10  # let the page draw
  inside DISPLAY="$display" import -window root /tmp/marlix-window.png
  cp "$target/tmp/marlix-window.png" "$logs/window.png"
  say "the main window is up: $(inside DISPLAY="$display" xdotool getwindowname "$window" 2>/dev/null || echo "window $window"); screenshot: $logs/window.png"
  kill "$run_pid" 2>/dev/null || true
fi
say "done"
