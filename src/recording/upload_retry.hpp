// Sending left-over recordings again: the background retry task, the retry command, and the
// maintenance commands on recording folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "audio/recorder.hpp"
#include "platform/network/network_monitor.hpp"
#include "recording/recording_commands.hpp"
#include "recording/recording_state.hpp"
#include "shell/app.hpp"
#include "upload/types.hpp"

namespace recording_commands {

// The RecordingArtifacts of a stopped recording, rebuilt from its folder and "meta.json".
std::expected<recorder::RecordingArtifacts, std::string> artifacts_from_folder(
    const std::filesystem::path& folder);

// Finishes, each under its upload mark, the recordings whose stop could not finish them (mix and
// "meta.json" written once there is room); a finished one is no longer kept in `state`.
void finish_kept(RecordingState& state);

// Outcome of one attempt of the retry task. Offline: there was something to send, but the
// machine has no network; nothing was sent.
struct RetryAttempt {
  enum class Kind { Uploaded, Failed, Nothing, Offline } kind = Kind::Nothing;
  std::string title;
  std::string message;         // Failed: the error; Nothing: the reason
  std::uint64_t retry_in = 0;  // Failed: seconds until this recording is tried again
};

// The waits of each recording after failed attempts: 120 s after the first, doubled after each
// further one, at most 900 s; a recording that keeps failing waits on its own while the others
// are tried. Lives in the retry task.
class RetryBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kFirstSecs = 120;
  static constexpr std::uint64_t kMaxSecs = 900;
  bool due(const std::string& session_path, Clock::time_point now) const;
  // Answers the recording's wait until its next attempt, in seconds.
  std::uint64_t failed(const std::string& session_path, Clock::time_point now);
  void succeeded(const std::string& session_path);

 private:
  struct Entry {
    std::uint64_t wait = 0;
    Clock::time_point next;
  };
  std::map<std::string, Entry> entries_;
};

// Whether sending to this address needs the machine's network: not for a loopback host.
bool needs_network(const std::string& api_url);

// One attempt: the newest open recording that belongs to the stored credentials' destination
// (and, with `backoff`, whose wait after a failure is over).
RetryAttempt einen_offenen_upload_versuchen(const shell::AppHandle& app, RecordingState& state,
                                            const UploadFn& upload,
                                            platform::network::NetworkMonitor& network,
                                            RetryBackoff* backoff = nullptr);

// The waits between attempts, and their log lines.
class RetrySchedule {
 public:
  static constexpr std::uint64_t kFirstWaitSecs = 25;
  static constexpr std::uint64_t kBaseWaitSecs = 60;
  static constexpr std::uint64_t kMaxWaitSecs = 900;
  // Answers the next wait in seconds.
  std::uint64_t after(const RetryAttempt& attempt);
  std::uint64_t wait() const { return wait_; }

 private:
  std::uint64_t wait_ = kBaseWaitSecs;
  std::string last_reason_;
};

// The task's loop: first wait, then attempt / wait for as long as `sleep` answers true. After an
// attempt that found the machine offline it waits for the network instead, and tries again as
// soon as it is back; the waits after failures go on growing from where they were.
void upload_retry_loop(const std::function<RetryAttempt()>& attempt,
                       const std::function<bool(std::chrono::seconds)>& sleep,
                       platform::network::NetworkMonitor& network);

// Commands (async).
std::expected<nlohmann::ordered_json, std::string> rec_retry_upload(shell::AppHandle app,
                                                                    RecordingState& state,
                                                                    std::string session_path,
                                                                    upload::UploadRequest req);
std::expected<nlohmann::ordered_json, std::string> retry_upload(const shell::AppHandle& app,
                                                                RecordingState& state,
                                                                const std::string& session_path,
                                                                const upload::UploadRequest& req,
                                                                const UploadFn& upload);
std::expected<void, std::string> rec_delete_orphan(shell::AppHandle app, RecordingState& state,
                                                   std::string session_path);
std::expected<std::uint64_t, std::string> rec_migrate_orphans(shell::AppHandle app);

}  // namespace recording_commands
