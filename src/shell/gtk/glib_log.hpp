// GLib's, GTK's and WebKit's own messages (warnings, criticals) into the application log
// beside ours, under the target "glib".
#pragma once

namespace shell::gtk {

// Installs the writer once per process; before the log is attached the messages still go
// to standard error as GLib writes them.
void route_glib_log();

}  // namespace shell::gtk
