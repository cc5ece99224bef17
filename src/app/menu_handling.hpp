// The menu bar, its item handler and the window life: closing and Ctrl+Q hide, the real quit
// is its own item.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace menu {

// Menus "Marlix", "Bearbeiten", "Ansicht", "Fenster"; the check item shows `autostart_on`.
std::vector<shell::MenuItem> menu_bar(bool autostart_on);

// What the item handler keeps between calls.
struct MenuState {
  std::atomic<bool> bg_notice_shown{false};  // the background notice is shown once a process
};

void on_menu_event(shell::AppHandle& app, MenuState& state, const std::string& id);

// The menu of the status icon: "Öffnen" (the main window back) and "Beenden" (the real quit).
std::vector<shell::MenuItem> status_menu();

// Sets the menu bar and the status icon's menu with the handler attached.
void install(shell::AppHandle& app, bool autostart_on);

// The main window shown, un-minimised and focused (a second start, "Öffnen").
void bring_back_main(shell::AppHandle& app);

// Close requests of the main window hide it instead.
void on_window_event(shell::Window& window, shell::WindowEvent& event);

inline constexpr const char* kOpenId = "open";
inline constexpr const char* kQuitRealId = "quit-real";

// The notice after Ctrl+Q or the close button: with buttons "Öffnen" and "Beenden" where the
// desktop offers them, else the plain text (the way back is then a new start from the launcher).
inline constexpr const char* kBackgroundTitle = "Marlix läuft im Hintergrund weiter";
inline constexpr const char* kBackgroundBody =
    "Meeting-Erinnerungen bleiben aktiv. Fenster zurück: „Öffnen“ oder Marlix erneut starten. "
    "Wirklich beenden: „Beenden“.";
inline constexpr const char* kBackgroundBodyPlain =
    "Meeting-Erinnerungen bleiben aktiv. Fenster zurück: Marlix erneut starten. Wirklich beenden: "
    "dort Menü Marlix → „Marlix wirklich beenden“ (Ctrl+Alt+Q).";

inline constexpr const char* kReloadScript = "window.location.reload()";
inline constexpr const char* kForceReloadScript =
    "window.location.replace(window.location.origin + window.location.pathname + '?_t=' + "
    "Date.now())";

}  // namespace menu
