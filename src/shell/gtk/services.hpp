// The Linux services of the program, in the order they are registered.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "shell/app_context.hpp"
#include "shell/services.hpp"
#include "shell/services_linux.hpp"

namespace shell::gtk {

// Needs a running GTK main loop for dialogs; notifications go to the session's daemon, or,
// when MARLIX_NOTIFY_LOG names a file, one line per notification into that file (tests).
std::shared_ptr<Opener> make_gio_opener();
std::shared_ptr<Dialogs> make_gtk_dialogs();
// `identifier` names the icon and the desktop entry the notifications carry.
std::shared_ptr<Notifier> make_desktop_notifier(const std::string& app_name,
                                                const std::string& identifier);

// All of the services for a context, in the order the program registers them.
Services make_linux_services(const Context& ctx, const std::filesystem::path& data_dir);

// Opener (GIO), dialogs (GTK), notifications (libnotify), self-update (the manifest endpoint
// and public key of `updater`), launch at login (XDG autostart entry with "--autostart").
Services default_services(const PackageInfo& pkg, const UpdaterConfig& updater = {});

}  // namespace shell::gtk
