// The built-in application context: identity, the main window, the capability of the pages,
// the opener rule and the updater settings. Fixed at build time.
#pragma once

#include "app/config/package_info.hpp"
#include "shell/app_context.hpp"

namespace config {

shell::Capability capability();
shell::UpdaterConfig updater();

// Everything together, with the embedded assets.
shell::Context build_context();

}  // namespace config
