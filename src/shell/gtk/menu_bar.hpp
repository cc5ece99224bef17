// The menu bar of a window: GTK menu items built from the shell's menu model, with their keyboard
// shortcuts in an accelerator group of the window.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/menu_model.hpp"

namespace shell::gtk {

// "CmdOrCtrl+Shift+R" -> key and modifiers; false for a text that names no key.
bool parse_accelerator(const std::string& accel, guint& key, GdkModifierType& mods);

// What the items of a bar do; called on the main thread.
struct MenuActions {
  std::function<void(const std::string& id)> activate;  // an item (or a check item) chosen
  std::function<std::optional<bool>(const std::string& id)> checked;  // a check item's shared state
  std::function<void(const std::string& id, bool on)> toggled;  // the user toggled a check item
  std::function<void(StandardItem item)> standard;              // a standard item chosen
};

class MenuBar {
 public:
  // Builds the bar of `model` into `box` (at its start) of `window`; nothing for an empty model.
  static std::unique_ptr<MenuBar> build(GtkWindow* window, GtkBox* box,
                                        const std::vector<MenuItem>& model, MenuActions actions);
  // Takes the bar and its shortcuts out of the window while both still exist.
  void remove();
  ~MenuBar();
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  // Sets the check items of that id without reporting it as the user's toggle.
  void sync_check(const std::string& id, bool on);
  // The window is gone, and with it the bar's widgets.
  void forget_widgets();

 private:
  MenuBar(GtkWindow* window, MenuActions actions);
  GtkWidget* make(const MenuItem& m);
  void attach_accel(GtkWidget* item, const std::string& accel);

  GtkWindow* window_;
  MenuActions actions_;
  GtkWidget* widget_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  std::vector<std::pair<std::string, GtkCheckMenuItem*>> checks_;
  bool syncing_ = false;
};

}  // namespace shell::gtk
