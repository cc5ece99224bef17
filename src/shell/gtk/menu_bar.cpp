/*
 * Turns a menu model into GTK widgets and routes their signals back to the MenuActions callbacks.
 * build() creates the accelerator group before any item, because make() and attach_accel() use it,
 * and make() calls itself for submenus. Signal handlers hold a plain pointer to the MenuBar, so
 * remove() or forget_widgets() has to come before the object dies if the widgets would outlive it.
 * The list of check items lets sync_check() update them later, with a flag that keeps such updates
 * from being reported as the user's.
 */
#include "shell/gtk/menu_bar.hpp"

namespace shell::gtk {

bool parse_accelerator(const std::string& accel, guint& key, GdkModifierType& mods) {
  key = 0;
  mods = GdkModifierType(0);
  std::size_t start = 0;
  std::vector<std::string> parts;
  // The <= lets a trailing plus yield an empty last part: "Ctrl+" splits into "Ctrl" and "", and
  // the empty name then finds no key.
  while (start <= accel.size()) {
    auto plus = accel.find('+', start);
    // For "Ctrl++" the first round takes "Ctrl" and sets start to 5; the next plus is at 5 and
    // ends the text, so it is the key itself.
    if (plus == start && plus + 1 == accel.size()) {  // "Ctrl++"
      parts.push_back("+");
      break;
    }
    parts.push_back(
        accel.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  if (parts.empty()) return false;
  // All parts but the last must be modifiers, matched case-sensitively. An unknown one fails the
  // whole text, and mods may by then hold the bits found before it.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto& m = parts[i];
    if (m == "CmdOrCtrl" || m == "CommandOrControl" || m == "Ctrl" || m == "Control" ||
        m == "Cmd" || m == "Command")
      mods = GdkModifierType(mods | GDK_CONTROL_MASK);
    else if (m == "Shift")
      mods = GdkModifierType(mods | GDK_SHIFT_MASK);
    else if (m == "Alt" || m == "Option")
      mods = GdkModifierType(mods | GDK_MOD1_MASK);
    else if (m == "Super" || m == "Meta")
      mods = GdkModifierType(mods | GDK_SUPER_MASK);
    else
      return false;
  }
  const std::string& k = parts.back();
  // A single character is lower-cased, so "Ctrl+R" and "Ctrl+r" give the same key and Shift counts
  // only when it is spelled out. Longer names such as "F11" are looked up in GDK's key names.
  if (k.size() == 1)
    key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(k[0])));
  else
    key = gdk_keyval_from_name(k.c_str());
  return key != 0 && key != GDK_KEY_VoidSymbol;
}

namespace {

// One item's signal data; freed with the item.
struct ItemData {
  MenuBar* bar;
  std::string id;
  // Read only by the handler of standard items; the other kinds fill it with About just to
  // complete the struct.
  StandardItem standard;
};

// GLib calls this when the signal's closure is finalized, so the data lives exactly as long as a
// handler can use it.
void free_item_data(gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }

const struct {
  StandardItem s;
  const char* text;
  const char* accel;
} kStandard[] = {
    {StandardItem::About, "Über Marlix", ""},
    {StandardItem::Undo, "Widerrufen", "Ctrl+Z"},
    {StandardItem::Redo, "Wiederholen", "Ctrl+Shift+Z"},
    {StandardItem::Cut, "Ausschneiden", "Ctrl+X"},
    {StandardItem::Copy, "Kopieren", "Ctrl+C"},
    {StandardItem::Paste, "Einsetzen", "Ctrl+V"},
    {StandardItem::SelectAll, "Alles auswählen", "Ctrl+A"},
    {StandardItem::Minimize, "Minimieren", "Ctrl+M"},
    {StandardItem::Zoom, "Zoomen", ""},
    {StandardItem::Fullscreen, "Vollbild", "F11"},
    {StandardItem::CloseWindow, "Fenster schließen", "Ctrl+W"},
};

}  // namespace

MenuBar::MenuBar(GtkWindow* window, MenuActions actions)
    : window_(window), actions_(std::move(actions)) {}

// Drops only this object's own reference to the group; the widgets are left alone.
MenuBar::~MenuBar() {
  if (accel_) g_object_unref(accel_);
}

std::unique_ptr<MenuBar> MenuBar::build(GtkWindow* window, GtkBox* box,
                                        const std::vector<MenuItem>& model, MenuActions actions) {
  if (model.empty()) return nullptr;
  std::unique_ptr<MenuBar> bar(new MenuBar(window, std::move(actions)));
  bar->accel_ = gtk_accel_group_new();
  // The window takes its own reference; the one from gtk_accel_group_new stays with the bar until
  // remove() or the destructor.
  gtk_window_add_accel_group(window, bar->accel_);
  bar->widget_ = gtk_menu_bar_new();
  for (const auto& m : model) gtk_menu_shell_append(GTK_MENU_SHELL(bar->widget_), bar->make(m));
  gtk_box_pack_start(box, bar->widget_, FALSE, FALSE, 0);
  gtk_widget_show_all(bar->widget_);
  return bar;
}

// Each pointer is nulled once released, so a second call, or the destructor afterwards, finds
// nothing left to free.
void MenuBar::remove() {
  if (widget_) {
    gtk_widget_destroy(widget_);
    widget_ = nullptr;
  }
  if (accel_) {
    if (window_) gtk_window_remove_accel_group(window_, accel_);
    g_object_unref(accel_);
    accel_ = nullptr;
  }
  checks_.clear();
}

// The accelerator group is kept, since the bar still owns a reference to it. With window_ null, a
// later remove() releases that reference without touching the window.
void MenuBar::forget_widgets() {
  widget_ = nullptr;
  window_ = nullptr;
  checks_.clear();
}

void MenuBar::sync_check(const std::string& id, bool on) {
  // Setting a check item emits "toggled" before the call returns, so the flag covers exactly the
  // signals caused here. The loop does not stop at the first match, as several items may share an
  // id.
  syncing_ = true;
  for (auto& [cid, item] : checks_)
    if (cid == id && gtk_check_menu_item_get_active(item) != on)
      gtk_check_menu_item_set_active(item, on);
  syncing_ = false;
}

void MenuBar::attach_accel(GtkWidget* item, const std::string& accel) {
  guint key;
  GdkModifierType mods;
  // A shortcut that cannot be parsed is dropped silently and the item still works by mouse.
  if (!accel.empty() && parse_accelerator(accel, key, mods))
    gtk_widget_add_accelerator(item, "activate", accel_, key, mods, GTK_ACCEL_VISIBLE);
}

GtkWidget* MenuBar::make(const MenuItem& m) {
  switch (m.kind) {
    case MenuItem::Kind::Separator:
      return gtk_separator_menu_item_new();
    case MenuItem::Kind::Submenu: {
      GtkWidget* item = gtk_menu_item_new_with_label(m.text.c_str());
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(sub), accel_);
      for (const auto& c : m.children) gtk_menu_shell_append(GTK_MENU_SHELL(sub), make(c));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
      return item;
    }
    case MenuItem::Kind::Check: {
      GtkWidget* item = gtk_check_menu_item_new_with_label(m.text.c_str());
      auto shared = actions_.checked ? actions_.checked(m.id) : std::nullopt;
      // The shared state wins over the model: if checked returns false, an item with m.checked
      // true starts unticked; only nullopt falls back to m.checked. This is set before the handler
      // is connected, so the initial state is not reported as a toggle.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), shared.value_or(m.checked));
      gtk_widget_set_sensitive(item, m.enabled);
      checks_.emplace_back(m.id, GTK_CHECK_MENU_ITEM(item));
      g_signal_connect_data(item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* it, gpointer p) {
                              auto* d = static_cast<ItemData*>(p);
                              if (d->bar->syncing_) return;
                              bool on = gtk_check_menu_item_get_active(it);
                              // The new state is reported first, so it has been passed on by the
                              // time activate runs for the same id.
                              if (d->bar->actions_.toggled) d->bar->actions_.toggled(d->id, on);
                              if (d->bar->actions_.activate) d->bar->actions_.activate(d->id);
                            }),
                            new ItemData{this, m.id, StandardItem::About}, free_item_data,
                            GConnectFlags(0));
      attach_accel(item, m.accelerator);
      return item;
    }
    case MenuItem::Kind::Normal: {
      GtkWidget* item = gtk_menu_item_new_with_label(m.text.c_str());
      gtk_widget_set_sensitive(item, m.enabled);
      g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                              auto* d = static_cast<ItemData*>(p);
                              if (d->bar->actions_.activate) d->bar->actions_.activate(d->id);
                            }),
                            new ItemData{this, m.id, StandardItem::About}, free_item_data,
                            GConnectFlags(0));
      attach_accel(item, m.accelerator);
      return item;
    }
    case MenuItem::Kind::Standard: {
      const char* text = "";
      const char* accel = "";
      // Label and shortcut come from the table alone; the model's text, accelerator and enabled
      // flag are not read here. Fullscreen, for example, gets "Vollbild" and F11.
      for (const auto& e : kStandard)
        if (e.s == m.standard) {
          text = e.text;
          accel = e.accel;
        }
      GtkWidget* item = gtk_menu_item_new_with_label(text);
      g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                              auto* d = static_cast<ItemData*>(p);
                              if (d->bar->actions_.standard) d->bar->actions_.standard(d->standard);
                            }),
                            new ItemData{this, {}, m.standard}, free_item_data, GConnectFlags(0));
      attach_accel(item, accel);
      return item;
    }
  }
  return gtk_separator_menu_item_new();
}

}  // namespace shell::gtk
