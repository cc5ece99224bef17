/*
 * Turns named commands with JSON arguments into calls on the recording, upload, log and voice
 * functions. The handlers share one pattern: read the arguments in order, return at the first one
 * that fails, call the function that does the work, and convert its result or error text into an
 * Answer. What outlives a single call sits in the two shared states, which the handlers hold
 * through captured pointers. Nothing is called before its arguments have been read, so a malformed
 * request leaves a running recording and the stored settings as they were.
 */
#include "recording/recording_rows.hpp"

#include "platform/mic_auth/permissions.hpp"
#include "recording/device_listing.hpp"
#include "recording/log_access.hpp"
#include "recording/orphans.hpp"
#include "recording/recording_commands.hpp"
#include "recording/recording_window.hpp"
#include "recording/upload_retry.hpp"
#include "recording/voice_reference.hpp"

namespace recording_rows {

using namespace commands;

namespace {

// Works in two steps so that the error fits the cause: a "req" that cannot be read keeps the error
// of the argument reader, while one that is there but does not parse gets the parser's text
// wrapped by wrong_type under the name "req". The handlers for stopping, for retrying and for
// storing credentials share it, so they refuse the same input alike.
std::expected<upload::UploadRequest, std::string> upload_request_arg(const Args& a) {
  auto raw = a.required<Json>("req");
  if (!raw) return std::unexpected(raw.error());
  auto req = upload::parse_upload_request(*raw);
  if (!req) return std::unexpected(a.wrong_type("req", req.error()));
  return req;
}

}  // namespace

// The lambdas capture the shared pointers by value, so each copy keeps its state alive even after
// the caller has dropped its own. Lambdas that need only the app capture nothing.
std::vector<Row> recording_rows(std::shared_ptr<recording_state::RecordingState> state,
                                std::shared_ptr<voice_commands::VoiceState> voice) {
  namespace rc = recording_commands;
  std::vector<Row> t;
  t.push_back(waiting(
      "rec_start",
      {{"title", Need::required}, {"micDevice", Need::optional}, {"sysDevice", Need::optional}},
      [state](shell::AppHandle& app, const Args& a) -> Answer {
        auto title = a.required<std::string>("title");
        if (!title) return std::unexpected(title.error());
        // The test below asks whether reading failed, not whether a device was named: a micDevice
        // that was left out passes on to rec_start as it is. The same holds for sysDevice.
        auto mic = a.optional<std::string>("micDevice");
        if (!mic) return std::unexpected(mic.error());
        auto sys = a.optional<std::string>("sysDevice");
        if (!sys) return std::unexpected(sys.error());
        auto r = rc::rec_start(app, *state, *title, *mic, *sys);
        if (!r) return std::unexpected(r.error());
        return Json(rc::to_json(*r));
      }));
  t.push_back(sync("rec_pause", [state](shell::AppHandle& app, const Args&) -> Answer {
    // For calls whose success carries no value of its own; value_or_message is the counterpart for
    // those that produce one.
    return success_or_message(rc::rec_pause(*state));
  }));
  t.push_back(sync("rec_resume", [state](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(rc::rec_resume(*state));
  }));
  t.push_back(sync("rec_status", [state](shell::AppHandle& app, const Args&) -> Answer {
    nlohmann::ordered_json j = rc::rec_status(*state);
    return Json(j);
  }));
  t.push_back(sync("rec_dismiss_silence", [state](shell::AppHandle& app, const Args&) -> Answer {
    rc::rec_dismiss_silence(*state);
    // This call reports no failure, so the answer is a plain JSON null.
    return Json(nullptr);
  }));
  t.push_back(waiting("rec_cancel", [state](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(rc::rec_cancel(app, *state));
  }));
  t.push_back(waiting("rec_stop_and_upload", {{"req", Need::required}},
                      [state](shell::AppHandle& app, const Args& a) -> Answer {
                        // Parsed before the recording is touched: with a malformed req the handler
                        // returns here and the recording goes on, so the page can send the command
                        // again.
                        auto req = upload_request_arg(a);
                        if (!req) return std::unexpected(req.error());
                        auto r = rc::rec_stop_and_upload(app, *state, *req);
                        if (!r) return std::unexpected(r.error());
                        return Json(*r);
                      }));
  // Both helpers append to the same vector, so their rows land between the recording rows above
  // and the log rows below. Only the device rows are given the recording state.
  rc::add_window_rows(t);
  rc::add_device_rows(t, state);
  t.push_back(sync("rec_log_path", [](shell::AppHandle& app, const Args&) -> Answer {
    return Json(log_access::rec_log_path(app));
  }));
  t.push_back(sync("rec_log_tail", {{"maxBytes", Need::optional}},
                   [](shell::AppHandle& app, const Args& a) -> Answer {
                     // A maxBytes that is left out is no error; rec_log_tail receives it as
                     // absent. A value that cannot be read as an unsigned 64-bit number ends the
                     // call on the next line.
                     auto max = a.optional<std::uint64_t>("maxBytes");
                     if (!max) return std::unexpected(max.error());
                     return value_or_message(log_access::rec_log_tail(app, *max));
                   }));
  t.push_back(sync("rec_reveal_log", [](shell::AppHandle& app, const Args&) -> Answer {
    return success_or_message(log_access::rec_reveal_log(app));
  }));
  t.push_back(sync("rec_get_user_settings", [state](shell::AppHandle& app, const Args&) -> Answer {
    return Json(recording_state::to_json(rc::rec_get_user_settings(*state)));
  }));
  t.push_back(sync("rec_set_user_settings", {{"settings", Need::required}},
                   [state](shell::AppHandle& app, const Args& a) -> Answer {
                     auto raw = a.required<Json>("settings");
                     if (!raw) return std::unexpected(raw.error());
                     // The same parser reads the settings file, and it starts from empty settings.
                     // What is passed on is therefore a full set and not a patch:
                     // {"mic_device":"A"} carries no sys_device, even if one was chosen before,
                     // and {} carries neither.
                     auto settings = recording_state::settings_from_json(*raw);
                     if (!settings)
                       return std::unexpected(a.wrong_type("settings", settings.error()));
                     return success_or_message(rc::rec_set_user_settings(*state, *settings));
                   }));
  t.push_back(sync("rec_set_upload_credentials", {{"req", Need::required}},
                   [state](shell::AppHandle& app, const Args& a) -> Answer {
                     // A req that fails to parse returns before the setter runs, so credentials
                     // stored earlier stay in place.
                     auto req = upload_request_arg(a);
                     if (!req) return std::unexpected(req.error());
                     rc::rec_set_upload_credentials(*state, *req);
                     return Json(nullptr);
                   }));
  t.push_back(
      sync("rec_clear_upload_credentials", [state](shell::AppHandle&, const Args&) -> Answer {
        rc::rec_clear_upload_credentials(*state);
        return Json(nullptr);
      }));
  t.push_back(sync("rec_has_voice_reference", [](shell::AppHandle& app, const Args&) -> Answer {
    return Json(rc::rec_has_voice_reference(app));
  }));
  t.push_back(sync("rec_get_voice_reference", [](shell::AppHandle& app, const Args&) -> Answer {
    auto b64 = rc::rec_get_voice_reference(app);
    // Having no voice reference is an ordinary answer, null, and not an error.
    return b64 ? Json(*b64) : Json(nullptr);
  }));
  t.push_back(waiting(
      "rec_capture_voice_reference", {{"micDevice", Need::optional}, {"seconds", Need::optional}},
      [state](shell::AppHandle& app, const Args& a) -> Answer {
        auto mic = a.optional<std::string>("micDevice");
        if (!mic) return std::unexpected(mic.error());
        // Like micDevice, seconds may be left out; the capture function receives both as they were
        // read.
        auto seconds = a.optional<std::uint64_t>("seconds");
        if (!seconds) return std::unexpected(seconds.error());
        return value_or_message(rc::rec_capture_voice_reference(app, *state, *mic, *seconds));
      }));
  t.push_back(async("rec_list_orphaned", [state](shell::AppHandle& app, const Args&) -> Answer {
    return Json(orphans::to_json(orphans::rec_list_orphaned(app, *state)));
  }));
  t.push_back(waiting("rec_retry_upload",
                      {{"sessionPath", Need::required}, {"req", Need::required}},
                      [state](shell::AppHandle& app, const Args& a) -> Answer {
                        // Read before req, so when both are wrong the error is about sessionPath.
                        // Neither error starts an upload.
                        auto path = a.required<std::string>("sessionPath");
                        if (!path) return std::unexpected(path.error());
                        auto req = upload_request_arg(a);
                        if (!req) return std::unexpected(req.error());
                        auto r = rc::rec_retry_upload(app, *state, *path, *req);
                        if (!r) return std::unexpected(r.error());
                        return Json(*r);
                      }));
  t.push_back(async("rec_delete_orphan", {{"sessionPath", Need::required}},
                    [state](shell::AppHandle& app, const Args& a) -> Answer {
                      auto path = a.required<std::string>("sessionPath");
                      if (!path) return std::unexpected(path.error());
                      // The path goes on as the text that was sent; this handler checks only that
                      // it is a string.
                      return success_or_message(rc::rec_delete_orphan(app, *state, *path));
                    }));
  t.push_back(async("rec_migrate_orphans", [](shell::AppHandle& app, const Args&) -> Answer {
    // Works from the app alone, without the recording state.
    return value_or_message(rc::rec_migrate_orphans(app));
  }));
  t.push_back(sync("rec_check_mic_permission", [state](shell::AppHandle&, const Args&) -> Answer {
    // Asked afresh on each call; no status is kept in this table.
    return Json(state->mic_auth().status());
  }));
  t.push_back(sync("rec_request_mic_permission", [state](shell::AppHandle&, const Args&) -> Answer {
    // The null answer says nothing about what the user decided; rec_check_mic_permission reports
    // the status.
    state->mic_auth().request();
    return Json(nullptr);
  }));
  // From here on the handlers use the voice state only, so a voice clip does not go through
  // RecordingState.
  t.push_back(waiting("voice_start", [voice](shell::AppHandle&, const Args&) -> Answer {
    auto r = voice_commands::voice_start(*voice);
    if (!r) return std::unexpected(r.error());
    // The result is converted to ordered_json first and from there to the Json of the answer.
    return Json(nlohmann::ordered_json(*r));
  }));
  t.push_back(waiting("voice_stop", [voice](shell::AppHandle&, const Args&) -> Answer {
    auto r = voice_commands::voice_stop(*voice);
    if (!r) return std::unexpected(r.error());
    return Json(nlohmann::ordered_json(*r));
  }));
  t.push_back(waiting("voice_cancel", [voice](shell::AppHandle&, const Args&) -> Answer {
    return success_or_message(voice_commands::voice_cancel(*voice));
  }));
  return t;
}

}  // namespace recording_rows
