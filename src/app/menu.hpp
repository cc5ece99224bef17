// The menu bar, its item handler and the window life: closing and Ctrl+Q hide, the real quit
// is its own item.
#pragma once

#include "shell/app.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace menu {

// Menus "Marlix", "Bearbeiten", "Ansicht", "Fenster"; the check item shows `autostart_on`.
std::vector<shell::MenuItem> menu_bar(bool autostart_on);

// What the item handler keeps between calls.
struct MenuState {
  std::atomic<bool> bg_notice_shown{false};  // the background notice is shown once a process
};

void on_menu_event(shell::AppHandle& app, MenuState& state, const std::string& id);

// Sets the menu bar of the application with the handler attached.
void install(shell::AppHandle& app, bool autostart_on);

// Close requests of the main window hide it instead.
void on_window_event(shell::Window& window, shell::WindowEvent& event);

inline constexpr const char* kReloadScript = "window.location.reload()";
inline constexpr const char* kForceReloadScript =
    "window.location.replace(window.location.origin + window.location.pathname + '?_t=' + "
    "Date.now())";

}  // namespace menu
