#include "app/commands.hpp"

#include "recording/log_access.hpp"
#include "meeting/meeting_actions.hpp"
#include "meeting/meeting_toast.hpp"
#include "meeting/meeting_watch.hpp"
#include "recording/orphans.hpp"
#include "platform/mic_auth/permissions.hpp"
#include "recording/recording_commands.hpp"
#include "recording/recording_state.hpp"
#include "meeting/recap.hpp"
#include "meeting/vorbereiten.hpp"
#include "app/screenshot_commands.hpp"
#include "recording/voice_commands.hpp"
#include "recording/upload_retry.hpp"
#include "recording/voice_reference.hpp"

#include <memory>

namespace commands {

std::string Args::missing(std::string_view key) const {
  return shell::argument_error(std::string(command_), std::string(key), "missing required key");
}

std::string Args::wrong_type(std::string_view key, std::string_view detail) const {
  return shell::argument_error(std::string(command_), std::string(key), std::string(detail));
}

const Json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

namespace {

// Runs a body and sends its one answer; nothing a body throws escapes into the shell.
void run_row(const Row& row, shell::AppHandle& app, shell::Invoke& call) {
  Answer a;
  try {
    Args args(row.name, call.args());
    a = row.body(app, args);
  } catch (const std::exception& e) {
    a = std::unexpected(std::string(e.what()));
  } catch (...) {
    a = std::unexpected(std::string("command failed"));
  }
  if (a) {
    call.resolve(*a);
  } else {
    call.reject(a.error());
  }
}

}  // namespace

bool dispatch(const std::vector<Row>& rows, shell::AppHandle& app, shell::Invoke& call) {
  const Row* row = nullptr;
  for (const auto& r : rows) {
    if (r.name == call.command()) {
      row = &r;
      break;
    }
  }
  if (!row) return false;
  if (!row->async) {
    run_row(*row, app, call);
    return true;
  }
  auto owned = std::make_shared<shell::Invoke>(std::move(call));
  if (row->waits) {
    app.spawn_task("cmd:" + std::string(row->name), [row, app, owned]() mutable { run_row(*row, app, *owned); });
  } else {
    app.spawn([row, app, owned]() mutable { run_row(*row, app, *owned); });
  }
  return true;
}

shell::CommandDispatcher dispatcher() {
  return [](shell::AppHandle& app, shell::Invoke& call) { return dispatch(table(), app, call); };
}

}  // namespace commands

// ---------------------------------------------------------------------------------------------
// The table. Each block belongs to the subsystem that owns the commands.
// ---------------------------------------------------------------------------------------------
namespace commands {
namespace {

Row sync(std::string_view name, Body body) { return Row{name, false, std::move(body)}; }
Row async(std::string_view name, Body body) { return Row{name, true, std::move(body)}; }
// An async row whose body waits: it runs on a thread of its own.
Row waiting(std::string_view name, Body body) { return Row{name, true, std::move(body), true}; }

void meeting_rows(std::vector<Row>& t);  // the meeting block at the end of this file
void recording_rows(std::vector<Row>& t);  // the recording block at the end of this file

void shell_rows(std::vector<Row>& t) {
  t.push_back(sync("rec_check_mic_permission", [](shell::AppHandle&, const Args&) -> Answer {
    return Json(permissions::check_microphone_permission());
  }));
  t.push_back(sync("rec_request_mic_permission", [](shell::AppHandle&, const Args&) -> Answer {
    permissions::request_microphone_permission();
    return Json(nullptr);
  }));
  t.push_back(sync("capture_screenshot", [](shell::AppHandle&, const Args&) -> Answer {
    return value_or_message(screenshot_commands::capture_screenshot());
  }));
}

void voice_rows(std::vector<Row>& t) {
  t.push_back(waiting("voice_start", [](shell::AppHandle& app, const Args&) -> Answer {
    auto r = voice_commands::voice_start(app.state<voice_commands::VoiceState>());
    if (!r) return std::unexpected(r.error());
    return Json(nlohmann::ordered_json(*r));
  }));
  t.push_back(waiting("voice_stop", [](shell::AppHandle& app, const Args&) -> Answer {
    auto r = voice_commands::voice_stop(app.state<voice_commands::VoiceState>());
    if (!r) return std::unexpected(r.error());
    return Json(nlohmann::ordered_json(*r));
  }));
  t.push_back(waiting("voice_cancel", [](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(voice_commands::voice_cancel(app.state<voice_commands::VoiceState>()));
  }));
}

// In the order of the table: recording, permission and screenshot, voice, meeting.
std::vector<Row> build_table() {
  std::vector<Row> t;
  recording_rows(t);
  shell_rows(t);
  voice_rows(t);
  meeting_rows(t);
  return t;
}

}  // namespace

const std::vector<Row>& table() {
  static const std::vector<Row> rows = build_table();
  return rows;
}

}  // namespace commands

// ---------------------------------------------------------------------------------------------
// Meeting detection, prompt and companion windows (rows of the meeting subsystem).
// ---------------------------------------------------------------------------------------------
namespace commands {
namespace {

void meeting_rows(std::vector<Row>& t) {
  t.push_back(waiting("meeting_toast_show", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto payload = a.required<Json>("payload");
    if (!payload) return std::unexpected(payload.error());
    return success_or_message(meeting_toast::meeting_toast_show(app, *payload));
  }));
  t.push_back(sync("meeting_toast_resize", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto height = a.required<double>("height");
    if (!height) return std::unexpected(height.error());
    return success_or_message(meeting_toast::meeting_toast_resize(app, *height));
  }));
  t.push_back(sync("meeting_toast_close", [](shell::AppHandle& app, const Args&) -> Answer {
    meeting_toast::meeting_toast_close(app);
    return Json(nullptr);
  }));
  t.push_back(sync("url_scheme_handled", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto scheme = a.required<std::string>("scheme");
    if (!scheme) return std::unexpected(scheme.error());
    return Json(meeting_toast::url_scheme_handled(app, *scheme));
  }));
  t.push_back(sync("meeting_action_push", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto payload = a.required<Json>("payload");
    if (!payload) return std::unexpected(payload.error());
    if (auto r = meeting_actions::handle_action(app, *payload); !r) return std::unexpected(r.error());
    return Json(nullptr);
  }));
  t.push_back(sync("meeting_actions_take", [](shell::AppHandle& app, const Args&) -> Answer {
    return meeting_actions::meeting_actions_take(app.state<meeting_actions::MeetingActions>());
  }));
  t.push_back(sync("meeting_watch_start", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto provider = a.required<std::string>("provider");
    if (!provider) return std::unexpected(provider.error());
    auto pids = a.optional<std::vector<std::int32_t>>("micPids");
    if (!pids) return std::unexpected(pids.error());
    meeting_watch::meeting_watch_start(app, app.state<meeting_watch::MeetingWatchState>(),
                                       *provider, *pids);
    return Json(nullptr);
  }));
  t.push_back(sync("meeting_watch_stop", [](shell::AppHandle& app, const Args&) -> Answer {
    meeting_watch::meeting_watch_stop(app.state<meeting_watch::MeetingWatchState>());
    return Json(nullptr);
  }));
  t.push_back(waiting("recap_show", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto payload = a.required<Json>("payload");
    if (!payload) return std::unexpected(payload.error());
    return success_or_message(recap::recap_show(app, *payload));
  }));
  t.push_back(sync("recap_close", [](shell::AppHandle& app, const Args&) -> Answer {
    recap::recap_close(app);
    return Json(nullptr);
  }));
  t.push_back(waiting("vorbereiten_show", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto payload = a.required<Json>("payload");
    if (!payload) return std::unexpected(payload.error());
    return success_or_message(vorbereiten::vorbereiten_show(app, *payload));
  }));
  t.push_back(sync("vorbereiten_close", [](shell::AppHandle& app, const Args&) -> Answer {
    vorbereiten::vorbereiten_close(app);
    return Json(nullptr);
  }));
}

}  // namespace
}  // namespace commands

// ---------------------------------------------------------------------------------------------
// Recording commands and upload (rows of the recording subsystem).
// ---------------------------------------------------------------------------------------------

namespace commands {
namespace {

std::expected<upload::UploadRequest, std::string> upload_request_arg(const Args& a) {
  auto raw = a.required<Json>("req");
  if (!raw) return std::unexpected(raw.error());
  auto req = upload::parse_upload_request(*raw);
  if (!req) return std::unexpected(a.wrong_type("req", req.error()));
  return req;
}

recording_state::RecordingState& rec_state(shell::AppHandle& app) {
  return app.state<recording_state::RecordingState>();
}

void recording_rows(std::vector<Row>& t) {
  namespace rc = recording_commands;
  t.push_back(waiting("rec_start", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto title = a.required<std::string>("title");
    if (!title) return std::unexpected(title.error());
    auto mic = a.optional<std::string>("micDevice");
    if (!mic) return std::unexpected(mic.error());
    auto sys = a.optional<std::string>("sysDevice");
    if (!sys) return std::unexpected(sys.error());
    auto r = rc::rec_start(app, rec_state(app), *title, *mic, *sys);
    if (!r) return std::unexpected(r.error());
    return Json(rc::to_json(*r));
  }));
  t.push_back(sync("rec_pause", [](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(rc::rec_pause(rec_state(app)));
  }));
  t.push_back(sync("rec_resume", [](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(rc::rec_resume(rec_state(app)));
  }));
  t.push_back(sync("rec_status", [](shell::AppHandle& app, const Args&) -> Answer {
    nlohmann::ordered_json j = rc::rec_status(rec_state(app));
    return Json(j);
  }));
  t.push_back(sync("rec_dismiss_silence", [](shell::AppHandle& app, const Args&) -> Answer {
    rc::rec_dismiss_silence(rec_state(app));
    return Json(nullptr);
  }));
  t.push_back(waiting("rec_cancel", [](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(rc::rec_cancel(app, rec_state(app)));
  }));
  t.push_back(waiting("rec_stop_and_upload", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto req = upload_request_arg(a);
    if (!req) return std::unexpected(req.error());
    auto r = rc::rec_stop_and_upload(app, rec_state(app), *req);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  }));
  t.push_back(waiting("rec_open_window", [](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(rc::rec_open_window(app));
  }));
  t.push_back(sync("rec_close_window", [](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(rc::rec_close_window(app));
  }));
  t.push_back(waiting("rec_list_devices", [](shell::AppHandle& app, const Args&) -> Answer {
    auto r = rc::rec_list_devices(app);
    if (!r) return std::unexpected(r.error());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& d : *r) list.push_back(d);
    return Json(list);
  }));
  t.push_back(sync("rec_log_path", [](shell::AppHandle& app, const Args&) -> Answer {
    return Json(log_access::rec_log_path(app));
  }));
  t.push_back(sync("rec_log_tail", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto max = a.optional<std::uint64_t>("maxBytes");
    if (!max) return std::unexpected(max.error());
    return value_or_message(log_access::rec_log_tail(app, *max));
  }));
  t.push_back(sync("rec_reveal_log", [](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(log_access::rec_reveal_log(app));
  }));
  t.push_back(sync("rec_get_user_settings", [](shell::AppHandle& app, const Args&) -> Answer {
    return Json(recording_state::to_json(rc::rec_get_user_settings(rec_state(app))));
  }));
  t.push_back(sync("rec_set_user_settings", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto raw = a.required<Json>("settings");
    if (!raw) return std::unexpected(raw.error());
    auto settings = recording_state::settings_from_json(*raw);
    if (!settings) return std::unexpected(a.wrong_type("settings", settings.error()));
    return success_or_message(rc::rec_set_user_settings(rec_state(app), *settings));
  }));
  t.push_back(sync("rec_set_upload_credentials", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto req = upload_request_arg(a);
    if (!req) return std::unexpected(req.error());
    rc::rec_set_upload_credentials(rec_state(app), *req);
    return Json(nullptr);
  }));
  t.push_back(sync("rec_has_voice_reference", [](shell::AppHandle& app, const Args&) -> Answer {
    return Json(rc::rec_has_voice_reference(app));
  }));
  t.push_back(sync("rec_get_voice_reference", [](shell::AppHandle& app, const Args&) -> Answer {
    auto b64 = rc::rec_get_voice_reference(app);
    return b64 ? Json(*b64) : Json(nullptr);
  }));
  t.push_back(waiting("rec_capture_voice_reference", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto mic = a.optional<std::string>("micDevice");
    if (!mic) return std::unexpected(mic.error());
    auto seconds = a.optional<std::uint64_t>("seconds");
    if (!seconds) return std::unexpected(seconds.error());
    return value_or_message(rc::rec_capture_voice_reference(app, rec_state(app), *mic, *seconds));
  }));
  t.push_back(async("rec_list_orphaned", [](shell::AppHandle& app, const Args&) -> Answer {
    return Json(orphans::to_json(orphans::rec_list_orphaned(app, rec_state(app))));
  }));
  t.push_back(waiting("rec_retry_upload", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto path = a.required<std::string>("sessionPath");
    if (!path) return std::unexpected(path.error());
    auto req = upload_request_arg(a);
    if (!req) return std::unexpected(req.error());
    auto r = rc::rec_retry_upload(app, rec_state(app), *path, *req);
    if (!r) return std::unexpected(r.error());
    return Json(*r);
  }));
  t.push_back(async("rec_delete_orphan", [](shell::AppHandle& app, const Args& a) -> Answer {
    auto path = a.required<std::string>("sessionPath");
    if (!path) return std::unexpected(path.error());
    return success_or_message(rc::rec_delete_orphan(app, rec_state(app), *path));
  }));
  t.push_back(async("rec_migrate_orphans", [](shell::AppHandle& app, const Args&) -> Answer {
    return value_or_message(rc::rec_migrate_orphans(app));
  }));
}

}  // namespace
}  // namespace commands
