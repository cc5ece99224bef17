// The GTK 3 + WebKitGTK 4.1 backend of the window shell.
#pragma once

#include <memory>
#include <string>

#include "shell/backend.hpp"

namespace shell::gtk {

struct Options {
  // Pages come from this address instead of the embedded assets (development builds); only a
  // loopback http address is taken, anything else leaves the embedded pages in place.
  std::string dev_url;
  // Folder of the single-instance socket; empty: the runtime folder of the user.
  std::string instance_socket;
};

std::unique_ptr<Backend> make_backend(Options options = {});

}  // namespace shell::gtk
