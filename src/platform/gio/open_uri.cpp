#include "platform/gio/open_uri.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "core/process_umask.hpp"
#include "core/stderr_log.hpp"

namespace platform::gio {
namespace {

std::string take_error(GError* err, const char* fallback) {
  std::string msg = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return msg;
}

}  // namespace

// The application GIO would choose, started with the terminal's standard error rather than the
// pipe that carries ours into the log (see core/stderr_log.hpp), and with the file mode mask the
// user started us with: what it creates (a browser's downloads) is the user's as usual, not
// private as our own files are.
std::expected<void, std::string> open_uri(const std::string& uri, GAppLaunchContext* launch) {
  GError* err = nullptr;
  const int err_fd = stderr_log::original_fd();  // -1: the standard error we have
  // The scheme's handler, else the one for the file's type.
  GFile* file = g_file_new_for_uri(uri.c_str());
  GAppInfo* app = g_file_query_default_handler(file, nullptr, nullptr);
  g_object_unref(file);
  if (app && G_IS_DESKTOP_APP_INFO(app)) {
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    const gboolean ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
        G_DESKTOP_APP_INFO(app), &uris, launch, G_SPAWN_SEARCH_PATH,
        [](gpointer) { process_umask::restore_started(); }, nullptr, nullptr, nullptr, -1, -1,
        err_fd, &err);
    g_object_unref(app);
    if (ok) return {};
    return std::unexpected(take_error(err, "the application did not start"));
  }
  if (app) g_object_unref(app);
  if (g_app_info_launch_default_for_uri(uri.c_str(), launch, &err)) return {};
  return std::unexpected(take_error(err, "no application for the address"));
}

}  // namespace platform::gio
