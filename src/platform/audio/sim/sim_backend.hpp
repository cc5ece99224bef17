// Scripted audio backend for tests: a virtual clock, microphone engines whose formats, start
// results and hangs are set by the test, an output tap fed by the test, and a device list.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/audio/audio_backend.hpp"

namespace platform::audio::sim {

// Time moves only through advance(). Waits poll the virtual time, so a test advances the clock
// and then settle()s until the threads it expects are parked again.
class SimClock final : public Clock {
 public:
  explicit SimClock(std::uint64_t wall_start_ms = 1'741'079'700'000ULL);
  std::uint64_t wall_ms() override;
  std::chrono::system_clock::time_point wall() override;
  Mono mono() override;
  bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Mono deadline,
                  const std::function<bool()>& pred) override;

  void advance(std::chrono::nanoseconds d);
  // Waits (real time, at most `limit`) until at least `n` threads wait on this clock with a
  // deadline still ahead and have seen the current time.
  bool settle(std::size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(10'000));

 private:
  struct Waiter {
    Mono deadline;
    std::int64_t seen = -1;
  };
  std::mutex mutex_;
  std::int64_t now_ns_ = 0;
  std::uint64_t wall_start_ms_;
  std::map<std::uint64_t, Waiter> waiters_;
  std::uint64_t next_id_ = 1;
};

struct SimEngineScript {
  StreamFormat output{48000, 2};
  StreamFormat input{48000, 2};
  std::optional<std::string> tap_error;      // install_tap fails with this text
  std::optional<std::string> start_error;    // start fails with this text
  bool hang = false;                         // start blocks until its limit has passed
  std::chrono::milliseconds start_delay{0};  // start takes this long (virtual time) to succeed
  std::vector<float> on_start;               // interleaved frames delivered as soon as it runs
  // Interleaved frames delivered when its tap is removed: what the sound server still held, which
  // the real engine fetches at its release.
  std::vector<float> on_release;
};

class SimBackend final : public Backend {
 public:
  SimBackend();
  ~SimBackend() override;
  Clock& clock() override { return clock_; }
  SimClock& sim_clock() { return clock_; }

  // --- microphone ---
  std::unique_ptr<InputEngine> new_input_engine(const std::optional<std::string>& wanted) override;
  std::optional<std::string> default_input_name() override;
  std::uint64_t add_configuration_observer(std::function<void()> handler) override;
  void remove_configuration_observer(std::uint64_t id) override;

  // The script of every later engine; queue_engine() scripts the next ones one by one.
  void set_engine_script(SimEngineScript s);
  void queue_engine(SimEngineScript s);
  void set_default_input_name(std::optional<std::string> name);
  // Sends the configuration-change notification to every observer.
  void route_change();
  // Hands one buffer of interleaved frames to the running engine's tap (false when none runs),
  // with the time its first frame was captured when given.
  bool deliver_mic(const std::vector<float>& interleaved, std::uint32_t channels, double rate,
                   std::optional<Clock::Mono> captured = std::nullopt);
  int engines_created();
  int engines_running();
  std::size_t observers();

  // --- system audio ---
  std::expected<std::unique_ptr<OutputTap>, std::string> create_output_tap(
      Clock::Mono deadline, std::uint32_t rate) override;
  void set_output_tap_error(std::optional<std::string> e);    // create_output_tap fails
  void set_output_start_error(std::optional<std::string> e);  // the tap's start fails
  // The tap's start gets no answer: it waits for its 5 s or the caller's deadline, then fails.
  void set_output_start_hang(bool hang);
  // Calls the running tap's IO callback (false when none runs); the samples were captured from
  // `captured` on, by default right after those delivered before, as a stream's frames follow
  // one another (the first delivery's last sample captured now); `after_gap` as the tap's.
  bool deliver_sys(std::span<const float> samples, std::uint32_t nominal_rate = 0,
                   std::optional<Clock::Mono> captured = std::nullopt, bool after_gap = false);
  // The running tap reports that its device is gone.
  void end_sys();
  int taps_running();

  // --- devices ---
  DeviceSnapshot device_snapshot() override;
  void set_devices(DeviceSnapshot s);

  struct State;

 private:
  SimClock clock_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::audio::sim
