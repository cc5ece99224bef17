/*
 * Shows, places and closes the recap window by passing its kWindow description to the shared
 * companion functions of meeting_toast. The payload is handed on unchanged; it is read here only
 * for the log line.
 */
#include "meeting/recap.hpp"

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "meeting/meeting_toast.hpp"

namespace recap {
namespace {

constexpr const char* kLog = "app_lib::recap";

}  // namespace

std::pair<double, double> mittige_position(desktop::Platform& platform) {
  return meeting_toast::companion_position(platform, kWindow);
}

std::expected<void, std::string> recap_show(const shell::AppHandle& app,
                                            desktop::Platform& platform,
                                            const nlohmann::json& payload) {
  // Stays -1 in the log when docId is missing or not an integer, such as the string "12"; the
  // window is requested all the same.
  long long doc = -1;
  std::string titel = "titel=?";  // as the log line writes it
  if (payload.is_object()) {
    if (auto it = payload.find("docId"); it != payload.end() && it->is_number_integer())
      doc = it->get<long long>();
    if (auto it = payload.find("titel"); it != payload.end() && it->is_string())
      titel = log_text::title(it->get<std::string>());
  }
  // The first callback refers to the locals doc and titel, so it is valid only while this call
  // runs.
  return meeting_toast::companion_show(
      app, platform, kWindow, payload,
      [&] { MLOG_INFO(kLog, "RECAP Fenster zeigen — doc={} {}", doc, titel); },
      [](const std::string& e) { MLOG_WARN(kLog, "RECAP Fenster-Build fehlgeschlagen: {}", e); });
}

void recap_close(const shell::AppHandle& app) { meeting_toast::companion_close(app, kWindow); }

}  // namespace recap
