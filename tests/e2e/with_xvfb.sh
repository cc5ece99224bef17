#!/bin/sh
# Runs a command under its own Xvfb display (DISPLAY is set for it); ends the server afterwards.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is missing (apt-get install xvfb)" >&2
  exit 1
fi
fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/fd"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo_dir/fd" >/dev/null 2>&1 &
xvfb_pid=$!
read -r display_no <"$fifo_dir/fd"
rm -rf "$fifo_dir"
cleanup() { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
trap cleanup EXIT INT TERM
export DISPLAY=":$display_no"
unset WAYLAND_DISPLAY
"$@"
