/*
 * Shows, places and closes the preparation window through the companion functions of
 * meeting_toast, with kWindow telling them which window is meant. The payload's event title is
 * looked up for logging alone.
 */
#include "meeting/vorbereiten.hpp"

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "meeting/meeting_toast.hpp"

namespace vorbereiten {
namespace {

constexpr const char* kLog = "app_lib::vorbereiten";

}  // namespace

std::pair<double, double> mittige_position(desktop::Platform& platform) {
  return meeting_toast::companion_position(platform, kWindow);
}

std::expected<void, std::string> vorbereiten_show(const shell::AppHandle& app,
                                                  desktop::Platform& platform,
                                                  const nlohmann::json& payload) {
  // The placeholder remains when the payload, its event object or a string title is missing; none
  // of these stops the window from being requested.
  std::string titel = "titel=?";  // as the log line writes it
  if (payload.is_object()) {
    auto ev = payload.find("event");
    if (ev != payload.end() && ev->is_object()) {
      if (auto t = ev->find("title"); t != ev->end() && t->is_string())
        titel = log_text::title(t->get<std::string>());
    }
  }
  // Passes the whole payload on, not just the event. The first callback borrows titel by reference
  // and must not outlive this call.
  return meeting_toast::companion_show(
      app, platform, kWindow, payload,
      [&] { MLOG_INFO(kLog, "VORBEREITEN Fenster zeigen — {}", titel); },
      [](const std::string& e) {
        MLOG_WARN(kLog, "VORBEREITEN Fenster-Build fehlgeschlagen: {}", e);
      });
}

void vorbereiten_close(const shell::AppHandle& app) {
  meeting_toast::companion_close(app, kWindow);
}

}  // namespace vorbereiten
