/*
 * Serves real time through one shared clock, created at the first call, whose waits follow the
 * steady clock and so ignore changes to the wall time.
 */
#include "platform/audio/clock.hpp"

namespace platform::audio {
namespace {

class SystemClock final : public Clock {
 public:
  std::uint64_t wall_ms() override {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A time before the epoch is negative and would wrap to a huge unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
  Mono mono() override { return std::chrono::steady_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Mono deadline,
                  const std::function<bool()>& pred) override {
    return cv.wait_until(lk, deadline, pred);
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace platform::audio
