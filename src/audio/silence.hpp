// Whether a recording hears anything: the silence tracker the WAV writers feed, and the
// capture watcher's per-tick verdict about both sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace silence {

// Last-sound time (wall-clock ms since the epoch) and the signal-seen flag of one recording.
// Shared by the recording manager and both writers; atomics only, no lock.
class SilenceTracker {
 public:
  explicit SilenceTracker(std::uint64_t start_ms) : last_sound_ms_(start_ms) {}

  // A chunk counted as sound at `now_ms`.
  void mark_sound(std::uint64_t now_ms) {
    last_sound_ms_.store(now_ms);
    signal_seen_.store(true);
  }
  // Starts the silence count again at `now_ms` (resume, reset); leaves signal seen alone.
  void set_last_sound(std::uint64_t now_ms) { last_sound_ms_.store(now_ms); }

  std::uint64_t last_sound_ms() const { return last_sound_ms_.load(); }
  bool signal_seen() const { return signal_seen_.load(); }

 private:
  std::atomic<std::uint64_t> last_sound_ms_;
  std::atomic<bool> signal_seen_{false};
};

// A chunk counts as sound when its RMS is above 1e-9 and above -55 dBFS.
bool counts_as_sound(const float* samples, std::size_t n);
// The same from the sum of the chunk's n squared samples, summed in double precision.
bool counts_as_sound(double sum_of_squares, std::size_t n);

struct CaptureHealth {
  bool mic_alive = false;
  bool sys_alive = false;
  bool mic_seen = false;
  bool sys_seen = false;

  // "CaptureHealth { mic_alive: true, sys_alive: false, mic_seen: true, sys_seen: false }"
  std::string debug_text() const;
  bool operator==(const CaptureHealth&) const = default;
};

}  // namespace silence
