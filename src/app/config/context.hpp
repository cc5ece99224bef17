// The built-in application context: identity, the main window, the capability of the pages,
// the opener rule and the updater settings. Fixed at build time.
#pragma once

#include "shell/context.hpp"

namespace config {

shell::PackageInfo package_info();
shell::WindowConfig main_window();
shell::Capability capability();
shell::UpdaterConfig updater();

// Everything together, with the embedded assets.
shell::Context build_context();

}  // namespace config
