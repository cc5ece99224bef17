// The Linux services of the program, in the order they are registered.
#pragma once

#include "shell/context.hpp"
#include "shell/services.hpp"
#include "shell/services_linux.hpp"

namespace shell::gtk {

// Opener (GIO), dialogs (GTK), notifications (libnotify), self-update (the manifest endpoint
// and public key of `updater`), launch at login (XDG autostart entry with "--autostart").
Services default_services(const PackageInfo& pkg, const UpdaterConfig& updater = {});

}  // namespace shell::gtk
