/*
 * Carries out the recording commands: start, pause, cancel, stop with upload, and the keeping of
 * settings and credentials. A start checks the microphone permission, makes a session folder, runs
 * the engine on a worker and then stores destination and title beside the tracks. A stop turns the
 * engine's artifacts into a described folder and sends it while holding that folder's upload mark,
 * which keeps other uploads and deletions away. Files on disk and the shared recording state link
 * the commands, so the order in which marks, markers and descriptions are written matters.
 * Failures after the capture is running are mostly logged rather than returned, since the
 * recording itself is worth more.
 */
#include "recording/recording_commands.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <random>
#include <system_error>

#include "audio/wav.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/rfc3339.hpp"
#include "platform/audio/audio_backend.hpp"
#include "platform/mic_auth/permissions.hpp"
#include "recording/capture_watcher.hpp"
#include "recording/recording_folders.hpp"
#include "recording/start_failure.hpp"

namespace recording_commands {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr const char* kLog = "app_lib::recording_commands";

// The steady clock keeps measured times right when the system time is changed meanwhile.
std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}
double elapsed_secs(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// An empty `emit` is allowed and sends nothing.
void safe_emit(const Emit& emit, const std::string& event, const nlohmann::json& payload) {
  if (!emit) return;
  try {
    emit(event, payload);
  } catch (...) {
    // A failed emit never stops a command.
  }
}

}  // namespace

// The function holds its own copy of the handle, so it may outlive the reference passed in.
Emit app_emit(const shell::AppHandle& app) {
  return [app](const std::string& e, const nlohmann::json& p) { app.emit(e, p); };
}

namespace {

// Local time, because a person reads this title, for example "Meeting 2026-01-05 09:30"; the
// session folder's name uses UTC instead.
std::string local_title_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "Meeting %Y-%m-%d %H:%M", &tm);
  return buf;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

// A temporary sibling name of `dest`.
fs::path temporary_for(const fs::path& dest) {
  // The name stays in the folder of `dest`, since a rename replaces a file in one step only within
  // the same file system. The random number keeps two attempts from sharing a temporary file.
  std::random_device rd;
  auto tmp = dest;
  tmp += ".tmp-" + std::to_string(rd());
  return tmp;
}

// Copies `source` to `dest` through a temporary sibling that is on the disk before it takes
// its place: a copy that is there is whole.
std::expected<void, std::string> copy_atomically(const fs::path& source, const fs::path& dest) {
  auto tmp = temporary_for(dest);
  std::error_code ec;
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
  std::string err = ec ? ec.message() : "";
  // Each later step runs only while `err` is empty, so the first failure is the one reported.
  if (err.empty())
    if (auto s = sync_file(tmp); !s) err = s.error();
  if (err.empty()) {
    fs::rename(tmp, dest, ec);
    if (ec) err = ec.message();
  }
  if (!err.empty()) {
    // `ec` can be reused for the clean-up, as `err` already holds the message.
    fs::remove(tmp, ec);
    return std::unexpected(dest.filename().string() + ": " + err);
  }
  // The new name is an entry of the folder, so the folder has to reach the disk too for the rename
  // to outlast a power cut.
  sync_folder(dest.parent_path());
  return {};
}

// Extracts a reference clip to `dest` through a temporary sibling, so a crash never leaves a
// torn clip that later uploads would take for a good one. Answers whether a clip was written.
std::expected<bool, std::string> extract_clip_atomically(const fs::path& source,
                                                         const fs::path& dest, float seconds) {
  auto tmp = temporary_for(dest);
  auto r = wav::extract_reference_clip(source, tmp, seconds);
  std::error_code ec;
  // An error and a plain "no clip" both leave nothing behind; `r` is passed on unchanged so that
  // the caller can tell them apart.
  if (!r || !*r) {
    fs::remove(tmp, ec);
    return r;
  }
  (void)sync_file(tmp);
  fs::rename(tmp, dest, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return std::unexpected("rename " + dest.string() + ": " + ec.message());
  }
  sync_folder(dest.parent_path());
  return true;
}
}  // namespace

std::string debug_option(const std::optional<std::string>& v) {
  return v ? "Some(" + log_text::quoted(*v) + ")" : "None";
}

// Writes the shortest digits that read back as the same float and adds ".0" to a whole number, so
// -20 gives "Some(-20.0)". NaN and the infinities are answered first, because their text has no
// point and would get the ".0" as well.
std::string debug_level(const std::optional<float>& v) {
  if (!v) return "None";
  if (std::isnan(*v)) return "Some(NaN)";
  if (std::isinf(*v)) return *v < 0 ? "Some(-inf)" : "Some(inf)";
  std::array<char, 32> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), *v);
  std::string text(buf.data(), r.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return "Some(" + text + ")";
}

// A name of nothing but white space counts as no choice of device.
std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  if (!v || blank(*v)) return std::nullopt;
  return v;
}

// Gives for example "20250304T091500". The resolution is one second, so two calls within the same
// second give the same text.
std::string utc_stamp(std::chrono::system_clock::time_point t) {
  std::tm tm = rfc3339::utc_calendar(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return buf;
}

std::optional<std::string> permission_refusal(platform::mic_auth::MicAuth& auth,
                                              permissions::MicPermission p,
                                              const PermissionTexts& texts) {
  using permissions::MicPermission;
  switch (p) {
    case MicPermission::NotDetermined:
      // The request is made, but its answer is not waited for: this start is refused and the user
      // has to start again after deciding.
      auth.request();
      return std::string(texts.not_determined);
    case MicPermission::Restricted:
      return std::string(texts.restricted);
    case MicPermission::Denied:
      return std::string(texts.denied);
    case MicPermission::Authorized:
    // A platform without such a permission goes on like a granted one.
    case MicPermission::NotApplicable:
      break;
  }
  return std::nullopt;
}

nlohmann::ordered_json to_json(const StartResult& r) {
  nlohmann::ordered_json j;
  j["mic_device"] = r.mic_device;
  j["sys_device"] = r.sys_device;
  j["mic_sample_rate"] = r.mic_sample_rate;
  j["sys_sample_rate"] = r.sys_sample_rate;
  return j;
}

// ---- start, pause, resume, status, cancel ----

std::expected<StartResult, std::string> rec_start(shell::AppHandle app, RecordingState& state,
                                                  std::string title,
                                                  std::optional<std::string> mic_device,
                                                  std::optional<std::string> sys_device) {
  // The whole command gives up after its 10 s, time spent waiting for a worker included.
  auto manager = state.manager();
  const auto deadline = manager->backend().clock().mono() + recorder::kStartLimit;
  MLOG_INFO(kLog, "REC start angefordert — {}, mic={}, sys={}", log_text::title(title),
            debug_option(mic_device), debug_option(sys_device));
  auto perm = state.mic_auth().status();
  MLOG_INFO(kLog, "REC Mikrofon-Berechtigung: {}", permissions::debug_name(perm));
  if (auto refusal = permission_refusal(
          state.mic_auth(), perm,
          {permissions::kAskedText,
           "Mikrofon-Zugriff durch System-Policy eingeschränkt (Kindersicherung / MDM).",
           permissions::kDeniedText}))
    return std::unexpected(*refusal);

  if (blank(title)) title = local_title_now();
  auto dir = local_recordings_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto session = *dir / ("session-" + utc_stamp(std::chrono::system_clock::now()));
  std::error_code ec;
  // `created` remembers whether this call made the folder, so that a failed start takes back its
  // own folder only. fs::remove deletes a folder only when it is empty, which protects whatever
  // the engine has already written.
  const bool created = files::create_private_dirs(session, ec);
  if (ec)
    return std::unexpected("session_dir " + session.string() + " nicht anlegbar: " + ec.message());
  auto mic = non_blank(mic_device);
  auto sys = non_blank(sys_device);
  MLOG_INFO(kLog, "REC Session-Ordner: {}", session.string());

  auto begun = Clock::now();
  // Two layers of failure come back: the outer one when the worker itself failed, the inner one
  // when the engine refused. The lambda holds copies, so it does not depend on this function's
  // variables.
  auto started = run_blocking<std::expected<std::uint64_t, recorder::StartError>>(
      app, [manager, title, mic, sys, session, deadline] {
        return manager->start_checked(title, mic, sys, session, deadline);
      });
  // A refused start takes back the folder it made; one that already held something stays.
  if (created && (!started || !*started)) fs::remove(session, ec);
  if (!started) return std::unexpected(started.error());
  if (!*started) {
    MLOG_ERROR(kLog, "REC Capture-Start FEHLGESCHLAGEN nach {} ms: {}", elapsed_ms(begun),
               started->error().message);
    // The log keeps the engine's raw message, while the caller gets a text worked out from the
    // error, the backend and the chosen microphone.
    return std::unexpected(start_failure::answer(started->error(), manager->backend(), mic));
  }
  MLOG_INFO(kLog, "REC Capture gestartet in {} ms", elapsed_ms(begun));
  // Where the recording belongs as of now, for the case that the program does not live to
  // see its stop (the stop writes it again with its own credentials).
  if (auto creds = state.upload_credentials())
    if (auto folder = manager->active_folder())
      if (auto w = write_destination(*folder, destination_of(*creds)); !w)
        MLOG_WARN(kLog, "REC {}", w.error());
  // And the title as given, which the folder's name keeps only as a slug.
  if (auto folder = manager->active_folder())
    if (auto w = write_start_title(*folder, title); !w) MLOG_WARN(kLog, "REC {}", w.error());
  // Started after destination and title are stored and only for a capture that is running; the
  // refused starts have returned above.
  capture_watcher::spawn(app, manager, capture_watcher::wall_ms());

  auto meta = manager->meta();
  StartResult r;
  // Only the device names are filled in here; the sample rates keep their initial values. A device
  // without a name becomes an empty string.
  r.mic_device = meta.mic_device.value_or("");
  r.sys_device = meta.sys_device.value_or("");
  return r;
}

std::expected<void, std::string> rec_pause(RecordingState& state) {
  MLOG_INFO(kLog, "REC pausiert");
  return state.manager()->pause();
}

std::expected<void, std::string> rec_resume(RecordingState& state) {
  MLOG_INFO(kLog, "REC fortgesetzt");
  return state.manager()->resume();
}

recorder::RecordingMeta rec_status(RecordingState& state) { return state.manager()->meta(); }

void rec_dismiss_silence(RecordingState& state) { state.manager()->reset_silence(); }

// Stops the engine in the regular way first, because the stop's artifacts name the folder to
// discard. Once that stop has succeeded the command succeeds too, and a failed deletion is just
// logged.
std::expected<void, std::string> rec_cancel(shell::AppHandle app, RecordingState& state) {
  MLOG_INFO(kLog, "REC abgebrochen — Aufnahme wird verworfen");
  auto manager = state.manager();
  auto stopped = run_blocking<std::expected<recorder::RecordingArtifacts, std::string>>(
      app, [manager] { return manager->stop(); });
  // First the worker's own failure, then the engine's refusal to stop.
  if (!stopped) return std::unexpected(stopped.error());
  if (!*stopped) return std::unexpected(stopped->error());
  // Marked first: a deletion that fails or is cut short is completed later, never sent.
  if (auto r = discard_folder((*stopped)->folder); !r) MLOG_WARN(kLog, "REC {}", r.error());
  return {};
}

// ---- upload ----

std::optional<fs::path> referenz_clip_in(const std::optional<fs::path>& recordings_dir,
                                         const recorder::RecordingArtifacts& a) {
  // The clip of a recording is fixed at its first attempt, as a file of its own folder: a voice
  // sample recorded later (renamed over the saved one, perhaps while an upload reads it) never
  // changes what a resumed upload sends.
  std::error_code ec;
  auto clip = a.folder / "mic_ref.wav";
  // A clip from an earlier attempt ends the search. Otherwise the saved voice sample is copied,
  // and without one a piece is cut from this recording's microphone track.
  if (fs::exists(clip, ec)) return clip;
  if (recordings_dir) {
    auto saved = *recordings_dir / "voice_reference.wav";
    if (fs::exists(saved, ec)) {
      if (auto copied = copy_atomically(saved, clip))
        return clip;
      else
        MLOG_WARN(kLog, "copy voice reference: {}", copied.error());
      // A failed copy does not fall back to the microphone track: a clip cut from it would be
      // fixed for later attempts, whereas now the next attempt can try the saved sample again.
      return std::nullopt;
    }
  }
  auto r = extract_clip_atomically(a.mic_path, clip, 8.0f);
  if (!r) {
    MLOG_WARN(kLog, "extract mic reference: {}", r.error());
    return std::nullopt;
  }
  // Nothing was written in this case, so the upload goes without a clip and a later attempt looks
  // again.
  if (!*r) {
    MLOG_INFO(kLog, "mic reference clip skipped (too short/quiet)");
    return std::nullopt;
  }
  return clip;
}

std::optional<fs::path> referenz_clip(const shell::AppHandle& app,
                                      const recorder::RecordingArtifacts& a) {
  auto dir = local_recordings_dir(app);
  // Without a recordings folder the saved sample is skipped; an existing clip or the microphone
  // track can still serve.
  return referenz_clip_in(dir ? std::optional<fs::path>(*dir) : std::nullopt, a);
}

// Builds the function that sends one recording. It holds copies of handle and options, so it can
// be kept and called later.
UploadFn app_uploader(const shell::AppHandle& app, upload::UploadOptions options) {
  return [app, options](const std::optional<std::string>& session_path,
                        const upload::UploadRequest& req, const recorder::RecordingArtifacts& a) {
    upload::UploadContext ctx;
    ctx.session_path = session_path;
    ctx.on_progress = [app](const upload::UploadProgress& p) {
      // An exception from a listener must not travel into the upload that reports its progress.
      try {
        app.emit("upload-progress", upload::to_json(p));
      } catch (...) {
      }
    };
    // Passed as a function, so the clip is looked up or made when the upload asks for it and not
    // before.
    ctx.reference_clip = [app, a] { return referenz_clip(app, a); };
    ctx.options = options;
    return upload::upload_to_orvix(req, upload::from_artifacts(a), ctx);
  };
}

UploadResult upload_to_orvix(const std::optional<std::string>& session_path,
                             const shell::AppHandle& app, const upload::UploadRequest& req,
                             const recorder::RecordingArtifacts& artifacts) {
  return app_uploader(app)(session_path, req, artifacts);
}

// The mark is taken before the two checks, so their answers still hold when `upload` runs: no
// second holder can send or delete the folder in between. With `skip_uploaded` false, a recording
// already sent may be sent again.
UploadResult upload_exclusively(RecordingState& state, const fs::path& folder, bool skip_uploaded,
                                const std::function<UploadResult()>& upload) {
  auto mark = recording_state::UploadMark::take(state, folder);
  if (!mark) return std::unexpected(upload::Error{upload::ErrorKind::Busy, kAlreadyUploading});
  if (finish_discard(folder))
    return std::unexpected(upload::Error{upload::ErrorKind::Discarded, kDiscarded});
  std::error_code ec;
  if (skip_uploaded && fs::exists(folder / "uploaded.json", ec))
    return std::unexpected(upload::Error{upload::ErrorKind::AlreadyUploaded, kAlreadyUploaded});
  auto r = upload();
  // "uploaded.json" is written on success only; after a failure the folder stays open for another
  // attempt.
  if (r) mark_uploaded(folder, r->markdown_path);
  return r;  // the mark is given back here, after "uploaded.json"
}

// Turns an upload error into the text the user sees, without the server's own words.
std::string upload_failure_text(const upload::Error& error) {
  using upload::ErrorKind;
  // A refusal of the recording's own (its files, its destination, an upload of it already running
  // or done) already says what is wrong, and callers decide on some of these texts.
  if (error.kind == ErrorKind::Input || error.kind == ErrorKind::Busy ||
      error.kind == ErrorKind::AlreadyUploaded || error.kind == ErrorKind::Discarded)
    return error.message;
  // Example: status 503 counts as unreachable, while 413 gets the text about a refused recording.
  const bool unreachable = error.kind == ErrorKind::Transport ||
                           (error.kind == ErrorKind::Status && error.status >= 500);
  if (unreachable)
    return "Der Orvix-Server ist gerade nicht erreichbar. Die Aufnahme ist gespeichert und wird "
           "automatisch erneut hochgeladen.";
  return "Der Orvix-Server hat die Aufnahme nicht angenommen. Sie ist gespeichert und wird "
         "automatisch erneut hochgeladen; Näheres steht im Protokoll.";
}

void emit_upload_ended(const Emit& emit, const std::string& session_path,
                       const UploadResult& result) {
  using upload::ErrorKind;
  // In these three cases this call sent nothing, so there is no end to report; with Busy, the
  // upload that holds the mark is still running.
  if (!result && (result.error().kind == ErrorKind::Busy ||
                  result.error().kind == ErrorKind::AlreadyUploaded ||
                  result.error().kind == ErrorKind::Discarded))
    return;
  nlohmann::json payload = {
      {"session_path", session_path}, {"ok", result.has_value()}, {"error", nullptr}};
  if (!result) payload["error"] = upload_failure_text(result.error());
  safe_emit(emit, kUploadEndedEvent, payload);
}

namespace {

// The program's steps: the engine stopped on a worker, the folder sent through the app's uploader.
class AppStopAndUpload final : public StopAndUploadSteps {
 public:
  AppStopAndUpload(shell::AppHandle app, std::shared_ptr<recorder::RecordingManager> manager)
      : app_(std::move(app)),
        manager_(std::move(manager)),
        emit_(app_emit(app_)),
        upload_(app_uploader(app_)) {}

  void emit(const std::string& event, const nlohmann::json& payload) const override {
    emit_(event, payload);
  }
  std::expected<recorder::RecordingArtifacts, std::string> stop() const override {
    // The worker gets its own share of the manager instead of `this`, so it does not depend on the
    // life of this object.
    auto manager = manager_;
    auto r = run_blocking<std::expected<recorder::RecordingArtifacts, std::string>>(
        app_, [manager] { return manager->stop(); });
    // The prefix is cut because stop_and_upload puts "join error: " in front of a thrown text
    // again. The cut counts on run_blocking's message beginning with it.
    if (!r) throw std::runtime_error(r.error().substr(std::string("join error: ").size()));
    return *r;
  }
  UploadResult upload(const std::string& session_path, const upload::UploadRequest& req,
                      const recorder::RecordingArtifacts& artifacts) const override {
    return upload_(session_path, req, artifacts);
  }

 private:
  // The order of these members matters: they are initialised as declared, and emit_ and upload_
  // are built from app_.
  shell::AppHandle app_;
  std::shared_ptr<recorder::RecordingManager> manager_;
  Emit emit_;
  UploadFn upload_;
};

}  // namespace

// Stops the recording and sends it, with the outside steps passed in through `steps`. There are
// early ends for a failed stop, a recording that is too short, and one with two silent tracks.
// After these the folder's mark is held across writing "meta.json", the upload and
// "uploaded.json".
std::expected<nlohmann::ordered_json, std::string> stop_and_upload(
    RecordingState& state, const upload::UploadRequest& req, const StopAndUploadSteps& steps) {
  // Refers to `steps` without copying it, which is fine because `emit` is used only during this
  // call.
  const Emit emit = [&steps](const std::string& event, const nlohmann::json& payload) {
    steps.emit(event, payload);
  };
  safe_emit(emit, "transcription-progress", "Aufnahme stoppen & finalisieren…");
  MLOG_INFO(kLog, "REC stop angefordert");
  // The folder of the recording being stopped: a stop that fails (a full disk) leaves its tracks.
  const auto active = state.manager()->active_folder();
  std::expected<recorder::RecordingArtifacts, std::string> stopped;
  try {
    stopped = steps.stop();
  } catch (const std::exception& e) {
    // A thrown error means that the stop itself could not be run; an engine that ran and failed
    // answers through `stopped` below.
    return std::unexpected(std::string("join error: ") + e.what());
  }
  if (!stopped) {
    MLOG_ERROR(kLog, "REC stop FEHLGESCHLAGEN: {}", stopped.error());
    std::error_code ec;
    // One of the two tracks is enough to make the folder worth keeping.
    if (active && (fs::exists(*active / "mic.wav", ec) || fs::exists(*active / "sys.wav", ec))) {
      // It belongs to the workspace and user it was stopped for, as a stopped one does.
      if (auto w = write_destination(*active, destination_of(req)); !w)
        MLOG_WARN(kLog, "REC {}", w.error());
      // Puts the folder among those that list_orphaned adds through kept_entry, so the user sees
      // it although "meta.json" or the mix is absent.
      state.keep_to_finish(*active);
      MLOG_WARN(kLog, "REC Spuren bleiben erhalten: {}", active->string());
      return std::unexpected(stopped.error() + "\n\n" + kStopFailedKept);
    }
    return std::unexpected(stopped.error());
  }
  const auto& a = *stopped;
  const double duration = duration_seconds(a.started_at, a.ended_at);
  MLOG_INFO(kLog,
            "REC gestoppt — {:.1f}s, mic '{}' @{}Hz (peak {} dBFS), sys '{}' @{}Hz (peak {} dBFS)",
            duration, a.mic_device, a.mic_sample_rate, debug_level(a.mic_peak_dbfs), a.sys_device,
            a.sys_sample_rate, debug_level(a.sys_peak_dbfs));

  // 3.9 s is discarded and 4.0 s is kept. The message rounds to whole seconds, so 3.2 s reads as
  // "3 s".
  if (duration < 4.0) {
    MLOG_WARN(kLog, "REC verworfen — nur {:.1f}s aufgenommen (Fehlstart)", duration);
    if (auto r = discard_folder(a.folder); !r) MLOG_WARN(kLog, "REC {}", r.error());
    return std::unexpected("Aufnahme zu kurz (" +
                           std::to_string(static_cast<long long>(std::nearbyint(duration))) +
                           " s) — es wurde noch nichts aufgenommen.\n\nStarte die Aufnahme "
                           "erneut und lass sie ein paar Sekunden länger laufen.");
  }

  // The recording belongs to the workspace and user it is stopped for; it is only ever sent
  // there, also by a later retry.
  if (auto w = write_destination(a.folder, destination_of(req)); !w)
    MLOG_WARN(kLog, "REC {}", w.error());

  // A track without a measured peak does not count as silent, and neither does one at exactly -50
  // dBFS. Both tracks have to be below it: -62 and -55 end the command here, -62 and -30 go on to
  // the upload.
  auto silent = [](const std::optional<float>& p) { return p && *p < -50.0f; };
  if (silent(a.mic_peak_dbfs) && silent(a.sys_peak_dbfs)) {
    MLOG_WARN(kLog, "REC beide Spuren still — Aufnahme bleibt als Orphan liegen: {}",
              a.folder.string());
    // Nothing is sent in this case; "meta.json" is what lets try_add list the recording, so that
    // the user can decide about it.
    if (auto r = persist_meta(a.folder, a); !r)
      MLOG_WARN(kLog, "persist meta.json (silent path) failed: {}", r.error());
    return std::unexpected(
        "Keine Audio-Pegel erkannt.\n  Mic: " + a.mic_device + " → still\n  Sys: " + a.sys_device +
        " → still\n\nDie Aufnahme wurde NICHT gelöscht — sie liegt in deiner Aufnahmen-Liste und "
        "kann von dort hochgeladen oder verworfen werden.\n\nFix: In den Ton-Einstellungen des "
        "Desktops unter „Eingabe“ dein echtes Mikrofon wählen (PulseAudio/PipeWire; eine "
        "Berechtigung braucht es dafür nicht).");
  }

  // The folder is marked before "meta.json" makes it visible to the list, so the retry task
  // never takes it up while this command is about to send it.
  auto mark = recording_state::UploadMark::take(state, a.folder);
  // The same refusals as in upload_exclusively, made here because "meta.json" has to be written
  // while the mark is already held.
  if (!mark) return std::unexpected(std::string(kAlreadyUploading));
  if (finish_discard(a.folder)) return std::unexpected(std::string(kDiscarded));
  std::error_code marker_ec;
  if (fs::exists(a.folder / "uploaded.json", marker_ec))
    return std::unexpected(std::string(kAlreadyUploaded));
  // A missing description does not hold up the upload, which works from the artifacts in memory.
  if (auto r = persist_meta(a.folder, a); !r)
    MLOG_WARN(kLog, "persist meta.json failed: {}", r.error());
  safe_emit(emit, "transcription-progress", "Lade zum Orvix-Server hoch…");
  const std::string session_path = path_text(a.folder);
  auto begun = Clock::now();
  UploadResult result;
  try {
    result = steps.upload(session_path, req, a);
  } catch (const std::exception& e) {
    // As an Input error the exception's text reaches the user unchanged through
    // upload_failure_text.
    result = std::unexpected(
        upload::Error{upload::ErrorKind::Input, std::string("upload: ") + e.what()});
  }
  if (!result) {
    // Given back before the events go out, so a page that lists or retries in answer to them does
    // not find the folder still busy.
    mark->release();
    MLOG_ERROR(kLog, "REC Upload FEHLGESCHLAGEN nach {:.1f}s: {}", elapsed_secs(begun),
               result.error().message);
    // The user reads what happened and what comes next; the server's answer stays in the log.
    const std::string message = upload_failure_text(result.error());
    safe_emit(emit, "transcription-failed", message);
    emit_upload_ended(emit, session_path, result);
    return std::unexpected(message);
  }
  MLOG_INFO(kLog, "REC Upload OK nach {:.1f}s → {}", elapsed_secs(begun), result->markdown_path);
  safe_emit(emit, "transcription-progress", "Fertig.");
  // The marker comes before the release. The other way round, another upload could take the mark
  // in between, find no "uploaded.json" and send the recording a second time.
  mark_uploaded(a.folder, result->markdown_path);
  mark->release();
  safe_emit(emit, "transcription-done", result->markdown_path);
  emit_upload_ended(emit, session_path, result);
  return upload::stop_result_json(*result);
}

std::expected<nlohmann::ordered_json, std::string> rec_stop_and_upload(shell::AppHandle app,
                                                                       RecordingState& state,
                                                                       upload::UploadRequest req) {
  // The steps object is a temporary that lives until stop_and_upload has returned, which is as
  // long as the reference to it is needed.
  return stop_and_upload(state, req, AppStopAndUpload(app, state.manager()));
}

// ---- settings and credentials ----

recording_state::UserSettings rec_get_user_settings(RecordingState& state) {
  return state.settings();
}

std::expected<void, std::string> rec_set_user_settings(RecordingState& state,
                                                       recording_state::UserSettings settings) {
  // The new settings take effect in memory first, so they hold for the running program even when
  // saving them fails and the error is returned.
  state.set_settings(settings);
  return recording_state::save_user_settings(settings);
}

// rec_start reads the credentials from the state to note a new recording's destination; a stop
// uses those of its own request.
void rec_set_upload_credentials(RecordingState& state, upload::UploadRequest req) {
  state.set_upload_credentials(std::move(req));
}

void rec_clear_upload_credentials(RecordingState& state) { state.clear_upload_credentials(); }

}  // namespace recording_commands
