// The capture watcher: looks at the running recording every 3 s and tells the pages when a
// source stops delivering, when no sound has come since the start, and when it is silent long.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "audio/recorder.hpp"
#include "audio/silence.hpp"
#include "shell/app.hpp"

namespace capture_watcher {

// What the watcher reads of the recording engine.
class Source {
 public:
  virtual ~Source() = default;
  virtual recorder::RecordingMeta meta() = 0;
  virtual std::optional<std::uint64_t> silent_secs() = 0;
  virtual std::optional<bool> ever_had_signal() = 0;
  virtual void reset_silence() = 0;
  virtual recorder::RecordingManager::WriteErrors write_errors() { return {}; }
  // What tells one recording from the next (its folder); none when the source cannot say.
  virtual std::optional<std::string> recording_id() { return std::nullopt; }
};

std::shared_ptr<Source> manager_source(std::shared_ptr<recorder::RecordingManager> manager);

using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;

class Watcher {
 public:
  static constexpr std::int64_t kAliveMs = 10'000;
  static constexpr std::int64_t kNoSignalMs = 12'000;
  static constexpr std::int64_t kSleepGapMs = 60'000;
  static constexpr std::uint64_t kSilenceWarnSecs = 300;
  static constexpr std::uint64_t kAutoStopSecs = 330;

  // With `recording`, the watcher belongs to that recording alone: it ends at the first tick
  // that finds another one running (a stop and a new start between two ticks).
  Watcher(std::shared_ptr<Source> source, Emit emit, std::int64_t start_ms,
          std::optional<std::string> recording = std::nullopt);
  // One tick at `now_ms` (milliseconds since 1970); false when the watcher has ended.
  bool tick(std::int64_t now_ms);
  const silence::CaptureHealth& health() const { return health_; }

 private:
  std::shared_ptr<Source> source_;
  Emit emit_;
  std::int64_t start_ms_;
  std::optional<std::string> recording_;
  std::uint64_t ticks_ = 0;
  std::int64_t last_tick_ms_;
  std::uint64_t mic_count_ = 0, sys_count_ = 0;
  std::int64_t mic_progress_ms_, sys_progress_ms_;
  bool stalled_ = false, no_signal_ = false, silence_ = false, write_failed_ = false;
  silence::CaptureHealth health_;
};

struct Clock {
  std::function<std::int64_t()> now_ms;
  std::function<void(std::chrono::milliseconds)> sleep;
};
// Wall-clock milliseconds (a sleeping computer shows up as a gap) and a real sleep.
Clock system_clock();
std::int64_t wall_ms();

// The loop: sleep 3 s, tick, sleep 3 s after each tick, until the watcher ends.
void run(Watcher& watcher, const Clock& clock);
// Starts the loop on a thread of the run time.
void spawn(const shell::AppHandle& app, std::shared_ptr<recorder::RecordingManager> manager,
           std::int64_t start_ms);

}  // namespace capture_watcher
