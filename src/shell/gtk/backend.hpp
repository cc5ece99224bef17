// The GTK 3 + WebKitGTK 4.1 backend of the window shell.
#pragma once

#include "shell/backend.hpp"

#include <memory>
#include <string>

namespace shell::gtk {

struct Options {
  // Pages come from this address instead of the embedded assets (development); the
  // environment variable MARLIX_DEV_URL overrides it.
  std::string dev_url;
  // Folder of the single-instance socket; empty: the runtime folder of the user.
  std::string instance_socket;
};

std::unique_ptr<Backend> make_backend(Options options = {});

}  // namespace shell::gtk
