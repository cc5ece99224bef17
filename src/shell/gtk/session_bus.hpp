// The session bus's address, found before any process is spawned.
#pragma once

namespace shell::gtk {

// Without DBUS_SESSION_BUS_ADDRESS (an X session without a bus, CI under Xvfb) GLib finds the
// bus by running "dbus-launch --autolaunch" and reading its output until the pipe closes. When
// that happens on a GLib worker while WebKit starts its helper processes, a helper can inherit
// the pipe's other end and the read never ends: the main thread, waiting for the bus, hangs
// before any window is built (seen after a restart). The address is therefore found here, once,
// before any process is spawned, and kept in the environment, where a restart finds it too.
void settle_session_bus();

}  // namespace shell::gtk
