#include "shell/gtk/desktop_identity.hpp"

#include <gtk/gtk.h>

#include <mutex>

#include "core/log.hpp"

namespace shell::gtk {
namespace {
constexpr const char* kLog = "app_lib::shell";
}  // namespace

void set_program_identity(const std::string& identifier, const std::string& display_name) {
  g_set_prgname(identifier.c_str());
  // GLib takes the name once a process (a restart runs the loop again).
  static std::once_flag named;
  std::call_once(named, [&] { g_set_application_name(display_name.c_str()); });
}

void set_window_identity(const std::string& identifier, const AssetTable* assets,
                         const std::string& icon_asset) {
  // Both halves of WM_CLASS; opening the display set the class to the capitalised program name
  // ("Com.tannerby.marlix").
  gdk_set_program_class(identifier.c_str());
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), identifier.c_str())) {
    gtk_window_set_default_icon_name(identifier.c_str());
    return;
  }
  // Not installed (started from the build folder): the icon the pages carry.
  auto served = assets ? serve_asset(*assets, icon_asset) : std::nullopt;
  if (!served) {
    MLOG_DEBUG(kLog, "no window icon: {} is neither in the icon theme nor among the pages",
               identifier);
    return;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  if (gdk_pixbuf_loader_write(loader, served->bytes.data(), served->bytes.size(), &err) &&
      gdk_pixbuf_loader_close(loader, &err)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  } else {
    MLOG_DEBUG(kLog, "the window icon could not be read: {}",
               err && err->message ? err->message : "?");
    g_clear_error(&err);
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace shell::gtk
