// The recording engine: at most one active recording, microphone and system audio each into its
// own WAV track, mixed into "mixed.wav" at stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/recording_artifacts.hpp"
#include "platform/audio/clock.hpp"

namespace platform::audio {
class Backend;
}

namespace recorder {

// A whole start, microphone and system audio together, gives up after this long.
inline constexpr std::chrono::milliseconds kStartLimit{10'000};

enum class RecordingState { Idle, Recording, Paused };
// "idle" / "recording" / "paused"
std::string_view to_json_text(RecordingState s);
// "Idle" / "Recording" / "Paused"
std::string_view debug_name(RecordingState s);
void to_json(nlohmann::json& j, RecordingState s);
void to_json(nlohmann::ordered_json& j, RecordingState s);

// The answer of "rec_status".
struct RecordingMeta {
  RecordingState state = RecordingState::Idle;
  std::optional<std::string> title;
  std::optional<std::chrono::system_clock::time_point> started_at;
  std::uint64_t elapsed_seconds = 0;
  std::uint64_t mic_samples = 0;
  std::uint64_t sys_samples = 0;
  std::optional<std::string> mic_device;
  std::optional<std::string> sys_device;
};
// {"state","title","started_at","elapsed_seconds","mic_samples","sys_samples","mic_device",
//  "sys_device"} in this order (the order holds in ordered_json).
void to_json(nlohmann::ordered_json& j, const RecordingMeta& m);
void to_json(nlohmann::json& j, const RecordingMeta& m);

// Total paused time of a recording; shared with the microphone capture so that its silence fill
// after an outage covers only unpaused time.
class PauseClock {
 public:
  using Mono = std::chrono::steady_clock::time_point;
  void begin(Mono now);
  // Ends the current pause; answers its whole milliseconds (0 when none was current).
  std::uint64_t end(Mono now);
  // Total paused milliseconds up to `now`, the current pause included.
  std::uint64_t paused_ms_at(Mono now) const;
  // Paused milliseconds within [from, to].
  std::uint64_t paused_ms_between(Mono from, Mono to) const;
  // Of `n` samples at `rate` whose first was captured at `first`, the runs [begin, end) of those
  // captured outside every pause, in order: a pause takes out what was captured while it
  // lasted, whenever the samples arrive.
  std::vector<std::pair<std::size_t, std::size_t>> unpaused_runs(Mono first, std::size_t n,
                                                                 std::uint32_t rate) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t total_ms_ = 0;
  std::optional<Mono> current_;
  std::vector<std::pair<Mono, Mono>> past_;  // ended pauses
};

struct ActiveRecording;

// Why a start failed: the caller decides on the kind; the message is the detail for the log
// (the short English texts the callers of start() get).
enum class StartFailure {
  AlreadyRecording,  // "already recording"
  Microphone,        // "mic start: ..."
  SystemAudio,       // "sys start: ..."
  Files,             // the folder or a track file
};
struct StartError {
  StartFailure kind;
  std::string message;
};

class RecordingManager {
 public:
  explicit RecordingManager(std::shared_ptr<platform::audio::Backend> backend);
  ~RecordingManager();
  RecordingManager(const RecordingManager&) = delete;
  RecordingManager& operator=(const RecordingManager&) = delete;

  // Blocks until both sources run, at most until `deadline` (of the backend's clock; by default
  // kStartLimit from now): a start that runs out fails and leaves nothing running.
  // "already recording" while a recording is active or another start is under way.
  // Status, pause, resume and the silence calls never wait for a start: until it has finished
  // the manager answers as idle. A stop waits for a start to finish and then stops its recording.
  std::expected<void, std::string> start(
      const std::string& title, const std::optional<std::string>& mic_device,
      const std::optional<std::string>& sys_device, const std::filesystem::path& base_dir,
      std::optional<platform::audio::Clock::Mono> deadline = std::nullopt);
  // The same with the kind of a failure.
  std::expected<std::uint64_t, StartError> start_checked(
      const std::string& title, const std::optional<std::string>& mic_device,
      const std::optional<std::string>& sys_device, const std::filesystem::path& base_dir,
      std::optional<platform::audio::Clock::Mono> deadline = std::nullopt);
  // The same, answering the number of the new recording for stop_recording().
  std::expected<std::uint64_t, std::string> start_recording(
      const std::string& title, const std::optional<std::string>& mic_device,
      const std::optional<std::string>& sys_device, const std::filesystem::path& base_dir,
      std::optional<platform::audio::Clock::Mono> deadline = std::nullopt);
  // Ends the capture, waits for both tracks, mixes "mixed.wav" and measures the levels.
  std::expected<RecordingArtifacts, std::string> stop();
  // stop() for the recording of that number only; "not recording" when another one runs.
  std::expected<RecordingArtifacts, std::string> stop_recording(std::uint64_t number);
  std::expected<void, std::string> pause();
  std::expected<void, std::string> resume();
  RecordingMeta meta() const;
  std::optional<std::uint64_t> silent_secs() const;
  void reset_silence();
  std::optional<bool> ever_had_signal() const;
  // The running recording's folder; none while idle.
  std::optional<std::filesystem::path> active_folder() const;
  // Why a track takes no more audio right now (a full disk), per track; both none while the
  // writes succeed or nothing records.
  struct WriteErrors {
    std::optional<std::string> mic, sys;
  };
  WriteErrors write_errors() const;

  platform::audio::Backend& backend() const { return *backend_; }

 private:
  std::expected<RecordingArtifacts, std::string> stop_if(std::optional<std::uint64_t> number);

  std::shared_ptr<platform::audio::Backend> backend_;
  // Held by a start from beginning to end and by a stop while it takes the recording out.
  std::mutex lifecycle_;
  // Guards the active recording; held only briefly.
  mutable std::mutex mutex_;
  std::unique_ptr<ActiveRecording> active_;
  bool starting_ = false;  // a start is under way (guarded by mutex_)
  std::uint64_t last_number_ = 0;
};

// The slug of a title: ASCII, lower case, runs of other characters as one hyphen, none at the ends.
std::string slug(std::string_view title);
// "%Y-%m-%d-%H%M%S-<slug>" ("session" for an empty slug).
std::string folder_name(std::chrono::system_clock::time_point started_at, std::string_view title);
// RFC 3339 UTC with "Z"; fraction only when non-zero (3, 6 or 9 digits).
std::string rfc3339(std::chrono::system_clock::time_point t);
// A level for the log: "—" absent, "-inf" infinite, else one decimal.
std::string level_text(std::optional<float> dbfs);

}  // namespace recorder
