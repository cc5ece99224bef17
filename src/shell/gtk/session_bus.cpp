#include "shell/gtk/session_bus.hpp"

#include <gio/gio.h>

namespace shell::gtk {

void settle_session_bus() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (address) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
    g_free(address);
  } else {
    g_clear_error(&err);  // no session bus at all: GLib's callers report it themselves
  }
}

}  // namespace shell::gtk
