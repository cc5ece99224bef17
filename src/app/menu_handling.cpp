/*
 * Builds the menus and carries out their items, and keeps the program running when its main window
 * is closed. install() creates one MenuState and shares it between the menu handler and a
 * process-wide record, because on_window_event() is registered before an application exists and
 * has to find both later. Closing the main window and "quit-bg" only hide windows and show the
 * background notice at most once per MenuState; the real quit goes through quit_for_real().
 */
#include "app/menu_handling.hpp"

#include <mutex>
#include <optional>

#include "core/log.hpp"

namespace menu {
namespace {
constexpr const char* kTarget = "app_lib";
using shell::MenuItem;
using shell::StandardItem;
}  // namespace

// The ids given here are the strings that on_menu_event() compares, so a renamed id must change in
// both places; "autostart-toggle" is also looked up by toggle_autostart().
std::vector<MenuItem> menu_bar(bool autostart_on) {
  return {
      MenuItem::submenu(
          "Marlix",
          {MenuItem::std_item(StandardItem::About),
           MenuItem::normal("check-updates", "Nach Updates suchen …"), MenuItem::separator(),
           MenuItem::check("autostart-toggle", "Bei Anmeldung starten", autostart_on),
           MenuItem::separator(), MenuItem::normal("quit-bg", "Marlix beenden", "CmdOrCtrl+Q"),
           MenuItem::normal(kQuitRealId, "Marlix wirklich beenden", "CmdOrCtrl+Alt+Q")}),
      MenuItem::submenu(
          "Bearbeiten",
          {MenuItem::std_item(StandardItem::Undo), MenuItem::std_item(StandardItem::Redo),
           MenuItem::separator(), MenuItem::std_item(StandardItem::Cut),
           MenuItem::std_item(StandardItem::Copy), MenuItem::std_item(StandardItem::Paste),
           MenuItem::std_item(StandardItem::SelectAll)}),
      MenuItem::submenu(
          "Ansicht", {MenuItem::normal("reload", "Neu laden", "CmdOrCtrl+R"),
                      MenuItem::normal("force-reload", "Hartes Neu laden", "CmdOrCtrl+Shift+R"),
                      MenuItem::separator(),
                      MenuItem::normal("toggle-devtools", "Entwicklertools", "CmdOrCtrl+Alt+I")}),
      MenuItem::submenu(
          "Fenster",
          {MenuItem::std_item(StandardItem::Minimize), MenuItem::std_item(StandardItem::Zoom),
           MenuItem::separator(), MenuItem::std_item(StandardItem::Fullscreen),
           MenuItem::separator(), MenuItem::std_item(StandardItem::CloseWindow)}),
  };
}

namespace {

// Does nothing when there is no main window; the result of the script is dropped.
void run_in_main(shell::AppHandle& app, const char* script) {
  if (auto w = app.window("main")) (void)w->eval(script);
}

// A missing service and a failed query both read as off, so a toggle after a failed query tries to
// enable.
bool autostart_enabled(shell::AppHandle& app) {
  auto& a = app.services().autostart;
  if (!a) return false;
  auto r = a->is_enabled();
  return r && *r;
}

void toggle_autostart(shell::AppHandle& app) {
  auto& a = app.services().autostart;
  // Read before the switch, since it decides the direction and also the word in the log line.
  const bool was_on = autostart_enabled(app);
  std::expected<void, std::string> r = !a ? std::unexpected(std::string("kein Autostart-Dienst"))
                                          : (was_on ? a->disable() : a->enable());
  if (!r) {
    MLOG_WARN(kTarget, "Autostart-Umschalten fehlgeschlagen: {}", r.error());
  } else {
    MLOG_INFO(kTarget, "Autostart {}", was_on ? "deaktiviert" : "aktiviert");
  }
  // Asks the service again instead of assuming the opposite of `was_on`: if enabling failed, the
  // check mark goes back to off and does not claim a change that did not happen.
  if (auto item = app.check_item("autostart-toggle")) item->set_checked(autostart_enabled(app));
}

}  // namespace

void bring_back_main(shell::AppHandle& app) {
  if (auto w = app.window("main")) {
    (void)w->show();
    (void)w->unminimize();
    (void)w->set_focus();
  }
}

namespace {

void quit_for_real(shell::AppHandle& app) {
  MLOG_INFO(kTarget, "„Marlix wirklich beenden“ gewählt");
  app.exit(0);
}

// With every window hidden the menu bar is out of reach: the notice offers the way back and the
// real quit itself, where the desktop's notifications carry buttons.
void show_background_notice(shell::AppHandle& app) {
  // Callers set bg_notice_shown before they call this, so a missing notifier or a failed
  // notification is not tried again later.
  auto& n = app.services().notifier;
  if (!n) return;
  if (!n->offers_actions()) {
    (void)n->notify(kBackgroundTitle, kBackgroundBodyPlain);
    return;
  }
  // The callback may run long after this function returns. It holds only a weak handle, so a
  // notice left open does not keep the application alive, and a click after its end does nothing.
  shell::WeakAppHandle weak(app);
  (void)n->notify_with_actions(kBackgroundTitle, kBackgroundBody,
                               {{kOpenId, "Öffnen"}, {kQuitRealId, "Beenden"}},
                               [weak](const std::string& id) {
                                 auto a = weak.lock();
                                 if (!a) return;
                                 // kDefaultAction is handled like the open button; other ids are
                                 // ignored.
                                 if (id == kOpenId || id == shell::kDefaultAction)
                                   bring_back_main(a);
                                 else if (id == kQuitRealId)
                                   quit_for_real(a);
                               });
}

}  // namespace

// Uses the same ids as the notice buttons and the menu bar, so on_menu_event() serves this menu
// without branches of its own.
std::vector<shell::MenuItem> status_menu() {
  return {MenuItem::normal(kOpenId, "Öffnen"), MenuItem::separator(),
          MenuItem::normal(kQuitRealId, "Beenden")};
}

void on_menu_event(shell::AppHandle& app, MenuState& state, const std::string& id) {
  if (id == "reload") {
    run_in_main(app, kReloadScript);
  } else if (id == "force-reload") {
    run_in_main(app, kForceReloadScript);
  } else if (id == "quit-bg") {
    MLOG_INFO(kTarget, "── Cmd+Q abgefangen — Marlix läuft im Hintergrund weiter");
    // Hides every window, not just the main one, and leaves the process running.
    for (auto& w : app.windows()) (void)w->hide();
    // exchange() returns the old value and sets the flag in one step: the first call gets false
    // and shows the notice, later ones get true and skip it, even if two arrive together.
    if (!state.bg_notice_shown.exchange(true)) show_background_notice(app);
  } else if (id == kQuitRealId) {
    quit_for_real(app);
  } else if (id == kOpenId) {
    bring_back_main(app);
  } else if (id == "check-updates") {
    if (auto w = app.window("main")) {
      (void)w->show();
      (void)w->set_focus();
    }
    // The check is not made here; the event leaves it to whoever listens, after the main window
    // has been brought up.
    app.emit("menu-check-updates", nullptr);
  } else if (id == "autostart-toggle") {
    toggle_autostart(app);
  }
  // "toggle-devtools" and unknown ids do nothing.
}

namespace {

// The application and the state its menu handler keeps, for the close button of the main
// window, whose handler is registered before there is an application.
struct Installed {
  // Guards the two fields below, which install() writes and on_window_event() reads.
  std::mutex mu;
  // Weak, because this record is static and would otherwise hold the application until the process
  // ends.
  std::optional<shell::WeakAppHandle> app;
  std::shared_ptr<MenuState> state;
};

Installed& installed() {
  static Installed i;
  return i;
}

}  // namespace

void install(shell::AppHandle& app, bool autostart_on) {
  // Each call makes a new state with the flag unset and replaces the recorded one, so a second
  // install() would allow the notice once more.
  auto state = std::make_shared<MenuState>();
  {
    // The lock ends with this block, so set_menu() runs without it.
    auto& i = installed();
    std::lock_guard lock(i.mu);
    i.app = shell::WeakAppHandle(app);
    i.state = state;
  }
  app.set_menu(
      menu_bar(autostart_on),
      [state](shell::AppHandle& a, const std::string& id) { on_menu_event(a, *state, id); },
      status_menu());
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  // Other windows, and other events of the main window, pass through untouched.
  if (event.kind == shell::WindowEventKind::CloseRequested && window.label() == "main") {
    // Without this the close would go ahead and the window would be gone, leaving
    // bring_back_main() nothing to show.
    event.prevent_close();
    (void)window.hide();
    // Without a status area nothing else shows that Marlix still runs: said once, as for Ctrl+Q.
    MLOG_INFO(kTarget, "── Fenster geschlossen — Marlix läuft im Hintergrund weiter");
    shell::AppHandle app;
    std::shared_ptr<MenuState> state;
    {
      // Copies both out under the lock and shows the notice after releasing it. Before install()
      // has run, both stay empty: the window is still hidden, but no notice appears.
      auto& i = installed();
      std::lock_guard lock(i.mu);
      if (i.app) app = i.app->lock();
      state = i.state;
    }
    // The same flag as for "quit-bg": whichever comes first shows the notice, and the other then
    // stays silent. The handle is tested first, so the flag is not used up when there is no
    // application to notify through.
    if (app && state && !state->bg_notice_shown.exchange(true)) show_background_notice(app);
  }
}

}  // namespace menu
