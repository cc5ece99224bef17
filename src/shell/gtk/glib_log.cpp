/*
 * Passes GLib's structured messages to the application log. route_glib_log installs write, which
 * picks domain and text out of the fields, maps the GLib level and hands the line to the "glib"
 * logger. Before the log is attached, messages go to GLib's default writer.
 */
#include "shell/gtk/glib_log.hpp"

#include <glib.h>

#include <mutex>
#include <string_view>

#include "core/log.hpp"
#include "core/log_text.hpp"

namespace shell::gtk {
namespace {

// Tested from the most severe down, because flags is a bit mask and may carry several bits.
spdlog::level::level_enum level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
  if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

GLogWriterOutput write(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  std::string_view domain, message;
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    // A negative length marks a NUL-terminated string, the only form that can be read as a C
    // string here.
    if (fields[i].length < 0 && fields[i].value) {
      if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
      if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    }
  }
  // Until the log is attached GLib's own writer decides (G_MESSAGES_DEBUG included); then the
  // log's level does, for GLib's messages as for ours.
  if (!logging::attached()) return g_log_writer_default(flags, fields, n, nullptr);
  const auto level = level_of(flags);
  // A dropped message also counts as handled, so GLib does not fall back to its own output.
  if (!logging::records(level)) return G_LOG_WRITER_HANDLED;
  std::string dom(domain);
  logging::get("glib")->log(level, "{}: {}", dom.empty() ? "-" : log_text::escaped(dom, 64),
                            log_text::escaped(message));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write, nullptr, nullptr); });
}

}  // namespace shell::gtk
