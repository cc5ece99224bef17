// Microphone capture: the system default input through the platform's microphone engine, as mono
// chunks at a fixed session rate. The "mic-supervisor" thread rebuilds the engine after a route
// change or when it silently stops delivering, and fills the outage with silence so that the
// track stays in step with the wall clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/chunk.hpp"
#include "platform/audio/audio_backend.hpp"

namespace recorder {
class PauseClock;
}

namespace mic_av {

inline constexpr std::chrono::milliseconds kStartLimit{10'000};
inline constexpr std::uint64_t kStallMs = 4000;
inline constexpr std::chrono::seconds kMaxBackoff{15};
// A hanging engine start gives up after this long inside the audio layer, so that the 10-second
// limit of the first start cannot be outlived by the supervisor.
inline constexpr std::chrono::milliseconds kEngineStartLimit{12'000};
// How long a failed first start waits for the supervisor to end before leaving it behind (it
// ends by itself once its hanging engine start gives up); short, so that a start that gives up
// answers within its 10 seconds.
inline constexpr std::chrono::milliseconds kSupervisorEndLimit{300};
// How long a release waits for the supervisor to hand on the engine's last audio and end; one
// stuck in a hanging engine start is left to end by itself after that.
inline constexpr std::chrono::milliseconds kReleaseLimit{3000};

struct Shared {
  explicit Shared(std::uint64_t now_ms) : last_audio(now_ms) {}
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
  std::atomic<std::uint64_t> last_audio;
  std::atomic<std::uint32_t> restarts{0};
  std::atomic<bool> route_changed{false};
  std::atomic<bool> stop{false};
  void wake();
};

// Linear interpolation that carries its phase from block to block.
struct Resampler {
  explicit Resampler(std::uint32_t rate = 0) : output_rate(rate), input_rate(rate) {}
  double step = 1.0;
  double position = 1.0;
  std::uint32_t output_rate;
  std::uint32_t input_rate;
  float last_sample = 0.0f;
  // Starts over for a new input rate.
  void reset(std::uint32_t new_input_rate);
  std::vector<float> process(const std::vector<float>& block);
};

std::vector<float> downmix_mono(const platform::audio::PcmBuffer& buffer);

// Name of the default input, else "System default (<rate> Hz, 1 ch)".
std::string current_input_name(platform::audio::Backend& backend, std::uint32_t rate);

struct Supervisor;

class MicHandle {
 public:
  MicHandle(MicHandle&&) noexcept;
  MicHandle& operator=(MicHandle&&) noexcept;
  ~MicHandle();  // stops the supervisor and waits for it

  // The input recorded (at the start).
  const std::string& device_name() const { return device_name_; }
  // The input chosen, when it was not there at the start and the default is recorded instead.
  const std::optional<std::string>& fell_back_from() const { return fell_back_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return 1; }
  std::uint32_t restarts() const;
  void release();

 private:
  friend std::expected<MicHandle, std::string> start(
      std::shared_ptr<platform::audio::Backend>, const std::optional<std::string>&,
      audio::ChunkSender, std::shared_ptr<std::atomic<bool>>, std::shared_ptr<recorder::PauseClock>,
      platform::audio::Clock::Mono, std::optional<platform::audio::Clock::Mono>);
  MicHandle() = default;
  std::string device_name_;
  std::optional<std::string> fell_back_;
  std::uint32_t sample_rate_ = 0;
  std::shared_ptr<Supervisor> sup_;
};

// Starts the capture and waits up to 10 s for the first engine, and never past `deadline` (of
// the backend's clock). `pause_clock` (optional) tells the silence fill how much of an outage
// was paused. With `begins_at` the track's first sample stands for that instant (silence up to
// the first audio, or what was captured before it left out); without it, for the first audio.
std::expected<MicHandle, std::string> start(
    std::shared_ptr<platform::audio::Backend> backend, const std::optional<std::string>& requested,
    audio::ChunkSender chunks, std::shared_ptr<std::atomic<bool>> paused,
    std::shared_ptr<recorder::PauseClock> pause_clock = {},
    platform::audio::Clock::Mono deadline = platform::audio::kNoDeadline,
    std::optional<platform::audio::Clock::Mono> begins_at = std::nullopt);

}  // namespace mic_av
