/*
 * Opens, refocuses and closes one application window, found by its label alone: no handle to it is
 * kept here, so each call asks the app anew. Opening looks for an existing window first and
 * creates one only when there is none. Both commands reach the pages through rows appended to the
 * command table.
 */
#include "recording/recording_window.hpp"

#include <memory>

#include "core/log.hpp"

namespace recording_commands {

namespace {
constexpr const char* kLog = "app_lib::recording_commands";
}  // namespace

std::expected<void, std::string> rec_open_window(shell::AppHandle app) {
  MLOG_INFO(kLog, "REC Aufnahme-Fenster geöffnet (Klick auf Aufnehmen)");
  auto show = [](const std::shared_ptr<shell::Window>& w) {
    (void)w->show();
    (void)w->set_focus();
  };
  if (auto w = app.window("recording")) {
    show(w);
    return {};
  }
  shell::WindowConfig cfg;
  // The lookups before and after creation and the one in the close command use this same label, so
  // they must change together.
  cfg.label = "recording";
  cfg.url = "recording/";
  cfg.title = "Marlix · Meeting";
  cfg.width = 440;
  cfg.height = 720;
  cfg.min_width = 380;
  cfg.min_height = 420;
  cfg.max_width = 640;
  cfg.max_height = 1100;
  auto created = app.create_window(cfg);
  if (!created) {
    // Another caller may have built it in the meantime: then there is one window, as wanted.
    if (auto w = app.window("recording")) {
      show(w);
      return {};
    }
    return std::unexpected(created.error());
  }
  return {};
}

std::expected<void, std::string> rec_close_window(shell::AppHandle app) {
  // Without such a window closing counts as done; otherwise the window's own result is passed on.
  if (auto w = app.window("recording")) return w->close();
  return {};
}

void add_window_rows(std::vector<commands::Row>& t) {
  using namespace commands;
  t.push_back(waiting("rec_open_window", [](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(rec_open_window(app));
  }));
  t.push_back(sync("rec_close_window", [](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(rec_close_window(app));
  }));
}

}  // namespace recording_commands
