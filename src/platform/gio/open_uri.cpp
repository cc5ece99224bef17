#include "platform/gio/open_uri.hpp"

#include <gio/gio.h>

namespace platform::gio {

std::expected<void, std::string> open_uri(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
  std::string msg = err && err->message ? err->message : "no application for the address";
  if (err) g_error_free(err);
  return std::unexpected(msg);
}

}  // namespace platform::gio
