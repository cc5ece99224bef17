/*
 * Turns the program's menu items into a GTK menu and hands it to an indicator object, reached
 * through function pointers looked up at run time, so the program can start without the library.
 * The indicator is made once and kept; later calls build a fresh menu and swap it in. A click
 * travels from the GTK signal through a small heap context to the stored callback, which gets the
 * item's id.
 */
#include "shell/gtk/status_icon.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include "core/log.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kLog = "app_lib::shell";

// The few entry points of libayatana-appindicator3 used here, with the values of its enums
// (category "application status", status "active").
struct Indicator {
  void* (*make)(const gchar* id, const gchar* icon_name, int category) = nullptr;
  void (*set_status)(void* self, int status) = nullptr;
  void (*set_menu)(void* self, GtkMenu* menu) = nullptr;
  void (*set_title)(void* self, const gchar* title) = nullptr;
  static constexpr int kApplicationStatus = 0;
  static constexpr int kActive = 1;

  static const Indicator* load() {
    // The lookup runs once and its outcome is kept even when it failed: a library installed later
    // is noticed only after a restart.
    static const Indicator loaded = [] {
      Indicator i;
      void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
      if (!lib) return i;
      i.make = reinterpret_cast<decltype(i.make)>(dlsym(lib, "app_indicator_new"));
      i.set_status =
          reinterpret_cast<decltype(i.set_status)>(dlsym(lib, "app_indicator_set_status"));
      i.set_menu = reinterpret_cast<decltype(i.set_menu)>(dlsym(lib, "app_indicator_set_menu"));
      i.set_title = reinterpret_cast<decltype(i.set_title)>(dlsym(lib, "app_indicator_set_title"));
      // The title setter may be absent, the other three may not: a partial set is wiped, so a null
      // `make` alone means unusable.
      if (!i.make || !i.set_status || !i.set_menu) i = Indicator{};
      return i;  // the library stays loaded for the life of the process
    }();
    return loaded.make ? &loaded : nullptr;
  }
};

// Points at the owner's callback member instead of copying it, so an item calls whatever set()
// stored last. The signal connection owns the context and deletes it with its closure.
struct ItemCtx {
  std::function<void(const std::string&)>* on_item;
  std::string id;
};

}  // namespace

StatusIcon::~StatusIcon() {
  if (indicator_) g_object_unref(indicator_);
  if (menu_) g_object_unref(menu_);
}

bool StatusIcon::set(const std::string& identifier, const std::string& title,
                     const std::vector<MenuItem>& items,
                     std::function<void(const std::string&)> on_item) {
  const Indicator* lib = Indicator::load();
  if (!lib) {
    if (!items.empty())
      MLOG_INFO(kLog, "no status icon: libayatana-appindicator3 is not installed");
    return false;
  }
  on_item_ = std::move(on_item);
  GtkWidget* menu = gtk_menu_new();
  for (const auto& m : items) {
    if (m.kind == MenuItem::Kind::Separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    if (m.kind != MenuItem::Kind::Normal) continue;
    GtkWidget* item = gtk_menu_item_new_with_label(m.text.c_str());
    gtk_widget_set_sensitive(item, m.enabled);
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
          auto* c = static_cast<ItemCtx*>(p);
          if (*c->on_item) (*c->on_item)(c->id);
        }),
        new ItemCtx{&on_item_, m.id},
        +[](gpointer p, GClosure*) { delete static_cast<ItemCtx*>(p); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // A new menu has a floating reference; sinking it makes it ours, to be dropped on failure, on
  // replacement or in the destructor.
  g_object_ref_sink(menu);

  if (!indicator_) {
    // The icon by its theme name: the installed program's icon (a fallback name otherwise).
    const bool themed = gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), identifier.c_str());
    indicator_ =
        lib->make(identifier.c_str(), themed ? identifier.c_str() : "application-x-executable",
                  Indicator::kApplicationStatus);
    if (!indicator_) {
      g_object_unref(menu);
      return false;
    }
    if (lib->set_title) lib->set_title(indicator_, title.c_str());
  }
  // The new menu goes in before the old one is released, so the indicator is never left with a
  // menu already given up here.
  lib->set_menu(indicator_, GTK_MENU(menu));
  if (menu_) g_object_unref(menu_);
  menu_ = menu;
  lib->set_status(indicator_, items.empty() ? 0 : Indicator::kActive);
  MLOG_DEBUG(kLog, "status icon set with {} items", items.size());
  return true;
}

}  // namespace shell::gtk
