// The recording commands of the pages: start, pause, resume, status, cancel, stop and upload,
// the settings and the upload credentials (the recording window and the device list have files
// of their own).
//
// Each command is one plain function; the command table converts the arguments and answers.
// Commands marked async run inside a task of the run time (never on the main thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "audio/recorder.hpp"
#include "platform/mic_auth/mic_auth.hpp"
#include "recording/recording_state.hpp"
#include "shell/app.hpp"
#include "upload/upload.hpp"

namespace recording_commands {

using recording_state::RecordingState;
using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// Answer of "rec_start": {"mic_device","sys_device","mic_sample_rate","sys_sample_rate"}.
struct StartResult {
  std::string mic_device;
  std::string sys_device;
  std::uint32_t mic_sample_rate = 0;
  std::uint32_t sys_sample_rate = 0;
};
nlohmann::ordered_json to_json(const StartResult& r);

// Runs a job on the run time's blocking pool and waits for it; an exception of the job is the
// error "join error: <text>".
template <class T>
std::expected<T, std::string> run_blocking(const shell::AppHandle& app, std::function<T()> job);

// --- start, pause, resume, status, cancel (async: start, cancel) ---
std::expected<StartResult, std::string> rec_start(shell::AppHandle app, RecordingState& state,
                                                  std::string title,
                                                  std::optional<std::string> mic_device,
                                                  std::optional<std::string> sys_device);
std::expected<void, std::string> rec_pause(RecordingState& state);
std::expected<void, std::string> rec_resume(RecordingState& state);
recorder::RecordingMeta rec_status(RecordingState& state);
void rec_dismiss_silence(RecordingState& state);
std::expected<void, std::string> rec_cancel(shell::AppHandle app, RecordingState& state);

// --- stop and upload (async) ---
// The answer is the StopResult object.
std::expected<nlohmann::ordered_json, std::string> rec_stop_and_upload(shell::AppHandle app,
                                                                       RecordingState& state,
                                                                       upload::UploadRequest req);

// Uploads one recording folder with progress events and the reference clip.
using UploadResult = std::expected<upload::UploadResponse, upload::Error>;
using UploadFn = std::function<UploadResult(const std::optional<std::string>& session_path,
                                            const upload::UploadRequest& req,
                                            const recorder::RecordingArtifacts& artifacts)>;
UploadFn app_uploader(const shell::AppHandle& app, upload::UploadOptions options = {});
UploadResult upload_to_orvix(const std::optional<std::string>& session_path,
                             const shell::AppHandle& app, const upload::UploadRequest& req,
                             const recorder::RecordingArtifacts& artifacts);

// The reference clip for an upload: the saved voice sample, an earlier "mic_ref.wav", or one
// cut from the recording's microphone track now.
std::optional<std::filesystem::path> referenz_clip(const shell::AppHandle& app,
                                                   const recorder::RecordingArtifacts& artifacts);
std::optional<std::filesystem::path> referenz_clip_in(
    const std::optional<std::filesystem::path>& recordings_dir,
    const recorder::RecordingArtifacts& artifacts);

// Marks the folder as being uploaded for the whole upload, writes "uploaded.json" on success
// and only then gives the mark back. Refused when the folder is being uploaded already, or
// (with `skip_uploaded`) when it carries "uploaded.json" by the time the mark is held: the
// errors of the kinds Busy and AlreadyUploaded, with these messages; a folder marked as thrown
// away has its deletion completed and is refused as Discarded.
inline constexpr const char* kAlreadyUploading = "Diese Aufnahme wird gerade hochgeladen.";
inline constexpr const char* kAlreadyUploaded = "Diese Aufnahme wurde bereits hochgeladen.";
// Said after a stop that failed with the tracks on disk (a full disk, for instance).
inline constexpr const char* kStopFailedKept =
    "Die Aufnahme ist nicht verloren: Ihre Spuren sind gespeichert und sie steht in deiner "
    "Aufnahmen-Liste. Sobald wieder Platz ist, wird sie fertiggestellt und automatisch "
    "hochgeladen.";
// A folder marked as thrown away is never sent (the error of the kind Discarded).
inline constexpr const char* kDiscarded = "Diese Aufnahme wurde verworfen.";
UploadResult upload_exclusively(RecordingState& state, const std::filesystem::path& folder,
                                bool skip_uploaded, const std::function<UploadResult()>& upload);

// Tells every window that the upload of the recording at `session_path` has ended, once its
// folder is free again: "upload-ended" with {"session_path", "ok", "error" (the message, or
// null)}. An upload that never began (another one runs, or the folder is marked uploaded) sends
// nothing. The pages end what they show of the upload's progress on it.
inline constexpr const char* kUploadEndedEvent = "upload-ended";
void emit_upload_ended(const Emit& emit, const std::string& session_path,
                       const UploadResult& result);
// Emits to every window of the app.
Emit app_emit(const shell::AppHandle& app);

// What the stop command works with: the windows it tells how the stop goes, the engine it stops
// and the upload it hands the stopped folder to. The program's own (rec_stop_and_upload) stops
// the engine off the loop and sends through the app's uploader.
class StopAndUploadSteps {
 public:
  virtual ~StopAndUploadSteps() = default;
  virtual void emit(const std::string& event, const nlohmann::json& payload) const = 0;
  // The engine's stop, run where the steps like; an exception counts as an abnormal end.
  virtual std::expected<recorder::RecordingArtifacts, std::string> stop() const = 0;
  virtual UploadResult upload(const std::string& session_path, const upload::UploadRequest& req,
                              const recorder::RecordingArtifacts& artifacts) const = 0;
};
// The German words a failed upload is reported with: whether the server could not be reached or
// refused, and that the recording is kept and sent again.
std::string upload_failure_text(const upload::Error& error);
std::expected<nlohmann::ordered_json, std::string> stop_and_upload(RecordingState& state,
                                                                   const upload::UploadRequest& req,
                                                                   const StopAndUploadSteps& steps);

// --- the upload retry task (upload_retry.cpp) ---
// Started once by the set-up step; sends left-over recordings of the state for the life of the
// process, and keeps the state for as long.
void spawn_upload_retry(shell::AppHandle app, std::shared_ptr<RecordingState> state);

// --- settings and credentials (sync) ---
recording_state::UserSettings rec_get_user_settings(RecordingState& state);
std::expected<void, std::string> rec_set_user_settings(RecordingState& state,
                                                       recording_state::UserSettings settings);
void rec_set_upload_credentials(RecordingState& state, upload::UploadRequest req);
// Sign-out: the credentials held in memory are dropped; the retry task sends nothing until the
// next sign-in hands them over again.
void rec_clear_upload_credentials(RecordingState& state);

// Helpers shared by the commands.
// The refusal for a microphone authorisation that does not allow capture (the system is asked
// first when the user has not decided yet); none when capture may start.
struct PermissionTexts {
  std::string_view not_determined, restricted, denied;
};
std::optional<std::string> permission_refusal(platform::mic_auth::MicAuth& auth,
                                              permissions::MicPermission p,
                                              const PermissionTexts& texts);
// "Some(\"name\")" or "None", with quotes and control characters escaped.
std::string debug_option(const std::optional<std::string>& v);
// A 32-bit level as "Some(-23.4)" / "Some(-60.0)" / "Some(-inf)" / "None".
std::string debug_level(const std::optional<float>& v);
// None for an absent value or one of white space only.
std::optional<std::string> non_blank(const std::optional<std::string>& v);
// "%Y%m%dT%H%M%S" in UTC.
std::string utc_stamp(std::chrono::system_clock::time_point t);

template <class T>
std::expected<T, std::string> run_blocking(const shell::AppHandle& app, std::function<T()> job) {
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  app.spawn_blocking([promise, job = std::move(job)]() mutable {
    try {
      promise->set_value(job());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return result.get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("join error: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("join error: job ended abnormally"));
  }
}

}  // namespace recording_commands
