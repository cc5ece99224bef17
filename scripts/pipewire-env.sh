# shellcheck shell=bash
# Source this file to run a private PipeWire with its pulse server for the audio tests, as Debian's
# desktop runs it:
#   . scripts/pipewire-env.sh     (then PULSE_SERVER points at it; $PULSE_CLEANUP ends it)
# The same virtual devices as scripts/pulse-env.sh: "marlix_out" (the default sink),
# "marlix_mic_src" (feed it to speak into the virtual microphone), the source "marlix_mic" (a
# remap of that sink's monitor; the default source) and "marlix_both" (plays into both at once).
# The pulse server loads them from its own configuration, so that a test that restarts it (the
# process behind PULSE_SERVER, started again with its arguments) finds them again. No readers:
# the server runs as on a machine where nothing else records (MARLIX_PULSE_READERS=0).
# PipeWire, WirePlumber and the pulse server run with their own runtime folder, configuration,
# state and session bus; nothing of the user's own session is touched.

marlix_pw_dir="$(mktemp -d "${TMPDIR:-/tmp}/marlix-pipewire.XXXXXX")"
mkdir -p "$marlix_pw_dir/runtime" "$marlix_pw_dir/config" "$marlix_pw_dir/state" \
  "$marlix_pw_dir/home" "$marlix_pw_dir/data"
chmod 700 "$marlix_pw_dir/runtime"

# The pulse server's configuration: Debian's, with the devices loaded at its start. The
# sinks name their rate, as those of scripts/pulse-env.sh do.
marlix_pw_conf="$marlix_pw_dir/pipewire-pulse.conf"
sed '/^pulse.cmd = \[/a\
    { cmd = "load-module" args = "module-null-sink sink_name=marlix_out sink_properties=device.description=Marlix-Out rate=48000 channels=2" }\
    { cmd = "load-module" args = "module-null-sink sink_name=marlix_mic_src sink_properties=device.description=Marlix-Mic-Feed rate=48000 channels=1" }\
    { cmd = "load-module" args = "module-remap-source source_name=marlix_mic master=marlix_mic_src.monitor source_properties=device.description=Marlix-Mic channels=1" }\
    { cmd = "load-module" args = "module-combine-sink sink_name=marlix_both slaves=marlix_out,marlix_mic_src sink_properties=device.description=Marlix-Both" }' \
  /usr/share/pipewire/pipewire-pulse.conf | sed '/module-always-sink/d' >"$marlix_pw_conf"

# The graph may run at either rate, so that an output at 44.1 kHz runs at its own.
mkdir -p "$marlix_pw_dir/config/pipewire/pipewire.conf.d"
cat >"$marlix_pw_dir/config/pipewire/pipewire.conf.d/marlix.conf" <<'CONF'
context.properties = {
    default.clock.allowed-rates = [ 48000 44100 ]
}
CONF
# No hardware, cameras or Bluetooth to look for.
mkdir -p "$marlix_pw_dir/config/wireplumber/main.lua.d" "$marlix_pw_dir/config/wireplumber/bluetooth.lua.d"
cat >"$marlix_pw_dir/config/wireplumber/main.lua.d/90-marlix.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
echo 'bluez_monitor.enabled = false' >"$marlix_pw_dir/config/wireplumber/bluetooth.lua.d/90-marlix.lua"

export XDG_RUNTIME_DIR="$marlix_pw_dir/runtime"
export PULSE_RUNTIME_PATH="$marlix_pw_dir/runtime/pulse"
export PULSE_SERVER="unix:$marlix_pw_dir/runtime/pulse/native"
export PULSE_COOKIE="$marlix_pw_dir/state/cookie"
export MARLIX_PULSE_READERS=0
export MARLIX_SOUND_SERVER=pipewire

# A session bus of the instance's own (WirePlumber and the pulse server use one); only its
# processes see it.
marlix_pw_bus="$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null)"
marlix_pw_bus_address="$(printf '%s\n' "$marlix_pw_bus" | sed -n 1p)"
marlix_pw_bus_pid="$(printf '%s\n' "$marlix_pw_bus" | sed -n 2p)"
unset marlix_pw_bus

marlix_pw_run() {
  HOME="$marlix_pw_dir/home" XDG_CONFIG_HOME="$marlix_pw_dir/config" \
    XDG_STATE_HOME="$marlix_pw_dir/state" XDG_DATA_HOME="$marlix_pw_dir/data" \
    DBUS_SESSION_BUS_ADDRESS="$marlix_pw_bus_address" PIPEWIRE_RUNTIME_DIR="$marlix_pw_dir/runtime" \
    "$@" >>"$marlix_pw_dir/pipewire.log" 2>&1 &
}
marlix_pw_pids=""
marlix_pw_run pipewire
marlix_pw_pids="$marlix_pw_pids $!"
for _ in $(seq 1 50); do [ -S "$marlix_pw_dir/runtime/pipewire-0" ] && break; sleep 0.1; done
marlix_pw_run wireplumber
marlix_pw_pids="$marlix_pw_pids $!"
marlix_pw_run pipewire-pulse -c "$marlix_pw_conf"
marlix_pw_pulse_pid=$!

marlix_pw_stop() {
  # The pulse server that a test started in place of ours, with its arguments (the
  # configuration's path is this instance's own).
  marlix_pw_other="$(pgrep -x -f "pipewire-pulse -c $marlix_pw_conf" 2>/dev/null)"
  for p in ${marlix_pw_pulse_pid:-} $marlix_pw_other; do kill "$p" 2>/dev/null; done
  # shellcheck disable=SC2086
  for p in $marlix_pw_pids; do kill "$p" 2>/dev/null; done
  # shellcheck disable=SC2086
  wait ${marlix_pw_pulse_pid:-} $marlix_pw_pids 2>/dev/null
  [ -n "${marlix_pw_bus_pid:-}" ] && kill "$marlix_pw_bus_pid" 2>/dev/null
  marlix_pw_pids=""
  marlix_pw_pulse_pid=""
  marlix_pw_bus_pid=""
  unset marlix_pw_other
  rm -rf "$marlix_pw_dir"
}
# shellcheck disable=SC2034  # read by the scripts that source this file
PULSE_CLEANUP=marlix_pw_stop
if [ -z "$(trap -p EXIT)" ]; then trap marlix_pw_stop EXIT; fi

# Up once the pulse server answers and both defaults are in place (the session manager keeps
# them, also for a pulse server started again).
marlix_pw_ready=0
for _ in $(seq 1 100); do
  if pactl list short sources 2>/dev/null | grep -q "marlix_mic[[:space:]]"; then
    pactl set-default-sink marlix_out >/dev/null 2>&1
    pactl set-default-source marlix_mic >/dev/null 2>&1
  fi
  if [ "$(pactl get-default-sink 2>/dev/null)" = marlix_out ] &&
    [ "$(pactl get-default-source 2>/dev/null)" = marlix_mic ]; then
    marlix_pw_ready=1
    break
  fi
  sleep 0.1
done
if [ "$marlix_pw_ready" != 1 ]; then
  echo "pipewire-env: PipeWire's pulse server did not come up; log:" >&2
  cat "$marlix_pw_dir/pipewire.log" >&2 2>/dev/null
  unset PULSE_SERVER
fi
