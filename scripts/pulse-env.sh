# shellcheck shell=bash
# Source this file to run a private PulseAudio daemon for the audio tests:
#   . scripts/pulse-env.sh        (then PULSE_SERVER points at it; $PULSE_CLEANUP ends it)
# Sinks: "marlix_out" (the default sink; its monitor is the system-audio source),
# "marlix_mic_src" (feed it to speak into the virtual microphone), and the source "marlix_mic"
# (a remap of that sink's monitor, so it is not a monitor source itself; the default source).
# "marlix_both" plays into both at once (one signal reaching microphone and system audio).
# Two readers ("parec") on the sinks' monitors keep both sinks on a short, steady buffer.
# MARLIX_PULSE_READERS=0 leaves them out: the daemon then runs as on a machine where nothing else
# records, and every stream gets the fragments it asks for. The setting stays exported, so that a
# test that restarts the daemon starts it the same way.

marlix_pulse_dir="$(mktemp -d "${TMPDIR:-/tmp}/marlix-pulse.XXXXXX")"
mkdir -p "$marlix_pulse_dir/runtime" "$marlix_pulse_dir/state" "$marlix_pulse_dir/home"
chmod 700 "$marlix_pulse_dir/runtime"
cat > "$marlix_pulse_dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$marlix_pulse_dir/runtime/native auth-anonymous=1
load-module module-null-sink sink_name=marlix_out sink_properties=device.description=Marlix-Out rate=48000 channels=2
load-module module-null-sink sink_name=marlix_mic_src sink_properties=device.description=Marlix-Mic-Feed rate=48000 channels=1
load-module module-remap-source source_name=marlix_mic master=marlix_mic_src.monitor source_properties=device.description=Marlix-Mic channels=1
load-module module-combine-sink sink_name=marlix_both slaves=marlix_out,marlix_mic_src adjust_time=0 sink_properties=device.description=Marlix-Both
set-default-sink marlix_out
set-default-source marlix_mic
PA

export XDG_RUNTIME_DIR="$marlix_pulse_dir/runtime"
export PULSE_RUNTIME_PATH="$marlix_pulse_dir/runtime"
export PULSE_STATE_PATH="$marlix_pulse_dir/state"
export PULSE_SERVER="unix:$marlix_pulse_dir/runtime/native"
export PULSE_COOKIE="$marlix_pulse_dir/state/cookie"

# As root the daemon wants --system; a per-user daemon with our own folders works when HOME is
# private, so run it that way for every user.
# Its pid file ("$PULSE_RUNTIME_PATH/pid") names the daemon also when a test has restarted it.
HOME="$marlix_pulse_dir/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=yes --log-target=file:"$marlix_pulse_dir/pulse.log" --log-level=info \
  -F "$marlix_pulse_dir/default.pa" >/dev/null 2>&1 &
marlix_pulse_pid=$!

marlix_pulse_holders=""
marlix_pulse_stop() {
  if [ -n "$marlix_pulse_holders" ]; then
    # shellcheck disable=SC2086
    kill $marlix_pulse_holders 2>/dev/null
    # shellcheck disable=SC2086
    wait $marlix_pulse_holders 2>/dev/null
    marlix_pulse_holders=""
  fi
  if [ -n "${marlix_pulse_pid:-}" ]; then
    kill "$marlix_pulse_pid" 2>/dev/null
    wait "$marlix_pulse_pid" 2>/dev/null
    marlix_pulse_pid=""
  fi
  # A daemon that a test started in place of ours (and the readers it started with it).
  marlix_pulse_other="$(cat "$marlix_pulse_dir/runtime/pid" 2>/dev/null)"
  if [ -n "$marlix_pulse_other" ] && kill "$marlix_pulse_other" 2>/dev/null; then
    for _ in $(seq 1 50); do kill -0 "$marlix_pulse_other" 2>/dev/null || break; sleep 0.1; done
  fi
  unset marlix_pulse_other
  rm -rf "$marlix_pulse_dir"
}
# A caller with its own EXIT trap calls $PULSE_CLEANUP from it; otherwise the daemon ends with
# this shell.
# shellcheck disable=SC2034  # read by the scripts that source this file
PULSE_CLEANUP=marlix_pulse_stop
if [ -z "$(trap -p EXIT)" ]; then trap marlix_pulse_stop EXIT; fi

marlix_pulse_ready=0
for _ in $(seq 1 100); do
  if pactl info >/dev/null 2>&1; then marlix_pulse_ready=1; break; fi
  if ! kill -0 "$marlix_pulse_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ "$marlix_pulse_ready" != 1 ]; then
  echo "pulse-env: the PulseAudio daemon did not come up; log:" >&2
  cat "$marlix_pulse_dir/pulse.log" >&2 2>/dev/null
  unset PULSE_SERVER
else
  # A sound card plays and records through a short buffer of steady length. A null sink instead
  # renders as far ahead as the latency its streams ask for, and that moves with every stream
  # that comes and goes, and with it the audio of its monitor (a test that compares a track's
  # placement before and after such a change sees it). A reader asking for 10 ms on each sink's
  # monitor holds both sinks to a short buffer, as hardware would; but then every stream gets
  # 10 ms fragments, which hides what depends on the recording's own long ones.
  export MARLIX_PULSE_READERS="${MARLIX_PULSE_READERS:-1}"
  if [ "$MARLIX_PULSE_READERS" != 0 ]; then
    for marlix_pulse_m in marlix_out.monitor marlix_mic_src.monitor; do
      parec --latency-msec=10 --device="$marlix_pulse_m" >/dev/null 2>&1 &
      marlix_pulse_holders="$marlix_pulse_holders $!"
    done
    unset marlix_pulse_m
    for _ in $(seq 1 50); do
      [ "$(pactl list short source-outputs 2>/dev/null | wc -l)" -ge 2 ] && break
      sleep 0.1
    done
  fi
fi
