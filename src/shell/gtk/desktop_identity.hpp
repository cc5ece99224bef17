// The program's identity towards the desktop: the program name and X11 class its windows carry
// (so the desktop groups them under the launcher whose StartupWMClass names the identifier), and
// the icon every window shows.
#pragma once

#include <string>

#include "shell/assets.hpp"

namespace shell::gtk {

// Before the display is opened: the program name is the application identifier.
void set_program_identity(const std::string& identifier, const std::string& display_name);

// After the display is opened: both halves of WM_CLASS are the identifier, and the default
// window icon. The icon comes from the
// icon theme when the program is installed, else from the embedded pages' icon (`icon_asset`).
void set_window_identity(const std::string& identifier, const AssetTable* assets,
                         const std::string& icon_asset = "/icon-marlix.png");

}  // namespace shell::gtk
