// The clock the audio engine reads and waits on. The system clock is the real one; the simulated
// clock (platform/audio/sim) moves only when a test advances it, so time-outs and back-offs run
// in virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace platform::audio {

class Clock {
 public:
  using Mono = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;

  // Wall clock: milliseconds since the Unix epoch (0 before the epoch).
  virtual std::uint64_t wall_ms() = 0;
  virtual std::chrono::system_clock::time_point wall() = 0;
  // Monotonic instant.
  virtual Mono mono() = 0;
  // Waits on `cv` (with `lk` held) until `pred` holds or the monotonic `deadline` has passed;
  // answers pred(). Whoever changes what `pred` reads notifies `cv` while or after holding the
  // mutex, as with a plain condition variable.
  virtual bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                          Mono deadline, const std::function<bool()>& pred) = 0;

  bool wait_for(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                std::chrono::nanoseconds d, const std::function<bool()>& pred) {
    return wait_until(lk, cv, mono() + d, pred);
  }
  // Sleeps for `d` of this clock's time.
  void sleep_for(std::chrono::nanoseconds d) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lk(m);
    wait_for(lk, cv, d, [] { return false; });
  }
};

// How long `frames` last at `rate` frames a second (a rate of 0 counts as 1), cut to whole
// nanoseconds.
inline std::chrono::nanoseconds frames_duration(std::uint64_t frames, std::uint32_t rate) {
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(frames * 1'000'000'000ULL / (rate ? rate : 1)));
}

// How many whole frames at `rate` fit in `d` (none in a negative span).
inline std::uint64_t frames_in(std::chrono::nanoseconds d, std::uint32_t rate) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(d.count()) * rate /
                                    1'000'000'000ULL);
}

// When frame `position` of a stream was captured, from the capture time of one of its frames
// (`anchor`: that frame's position and time), the frames around it following at `rate`.
inline Clock::Mono frame_time(std::uint64_t position, std::pair<std::uint64_t, Clock::Mono> anchor,
                              std::uint32_t rate) {
  return position >= anchor.first ? anchor.second + frames_duration(position - anchor.first, rate)
                                  : anchor.second - frames_duration(anchor.first - position, rate);
}

// A deadline that never comes: the wait keeps only its own limit.
inline constexpr Clock::Mono kNoDeadline = Clock::Mono::max();

// The end of a wait of at most `limit` that must also be over by `deadline`.
inline Clock::Mono wait_end(Clock& clock, std::chrono::nanoseconds limit, Clock::Mono deadline) {
  const auto now = clock.mono();
  return deadline - now < limit ? deadline : now + limit;
}

// The real clocks of the system; lives for the whole process.
Clock& system_clock();

}  // namespace platform::audio
