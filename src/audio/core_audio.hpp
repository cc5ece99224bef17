// The system-audio tap as a stream of samples: the platform tap's IO callback pushes into a
// lock-free ring, the consumer polls it. After the 11th overflowing callback in a row the stream
// ends once the ring is drained.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_backend.hpp"

namespace core_audio {

inline constexpr std::size_t kRingCapacity = 131072;
// The consumer is woken once this many samples wait (300 ms at 48 kHz); less than that it picks
// up at its own poll time-out. The sound server hands out pieces of a few dozen milliseconds,
// and a thread switch for each of them would cost more than the rest of the track's work; a
// wake right after the producer wrote finds the samples still in the caches, where a look on a
// timer up to a second later reads them back from memory. A steady fragment of 300 ms wakes it
// once, and what a killed process loses here stays below a third of a second.
inline constexpr std::size_t kWakeSamples = 14400;

// Single-producer single-consumer ring of floats.
class Ring {
 public:
  explicit Ring(std::size_t capacity = kRingCapacity);
  // Writes as many as fit; answers how many.
  std::size_t push(std::span<const float> samples);
  // Reads up to out.size(); answers how many.
  std::size_t pop(std::span<float> out);
  std::size_t size() const;
  std::size_t capacity() const { return buf_.size(); }

 private:
  std::vector<float> buf_;
  alignas(64) std::atomic<std::size_t> head_{0};  // written by the consumer
  alignas(64) std::atomic<std::size_t> tail_{0};  // written by the producer
};

// What the IO callback and the consumer share.
struct AudioContext {
  explicit AudioContext(std::uint32_t rate) : sample_rate(rate) {}
  Ring ring;
  std::mutex waker_mutex;
  std::condition_variable cv;
  bool notified = false;
  std::atomic<std::uint32_t> sample_rate;
  std::atomic<std::uint32_t> overflow_count{0};
  std::atomic<bool> terminate{false};
  std::atomic<bool> device_gone{false};  // the tap reported that it can deliver no more
  std::atomic<std::uint64_t> pushed{0};  // samples ever written into the ring

  // Where the capture times of the samples from a ring position (counted from the first sample
  // ever written) on stand: when that sample was captured; by how much the block starting there
  // was captured later than the samples before it lead to expect, and whether it comes after a
  // gap (the device slept, or the tap moved to another output; both only where such a block
  // starts); and the position of the next block that does not follow on (none: UINT64_MAX).
  // None before the first block.
  struct Captured {
    platform::audio::Clock::Mono at;
    std::chrono::nanoseconds moved{0};
    bool after_gap = false;
    std::uint64_t until = UINT64_MAX;
  };
  std::optional<Captured> captured_from(std::uint64_t position);
  // Notes when the block that starts at ring position `position` was captured (the producer).
  void mark_captured(std::uint64_t position, platform::audio::Clock::Mono captured, bool after_gap);
  // The consumer has taken every sample before `position`.
  void taken_up_to(std::uint64_t position);

 private:
  struct Anchor {
    std::uint64_t position;
    platform::audio::Clock::Mono at;
    std::chrono::nanoseconds moved;
    bool after_gap;
  };
  std::mutex anchor_mutex_;
  // Only where a block does not follow on from the one before or comes after a sleep; the first
  // the one governing the oldest sample not yet taken.
  std::deque<Anchor> anchors_;
};

// The IO procedure's push: ring write, overflow rule, wake (once kWakeSamples wait).
void push(AudioContext& ctx, std::span<const float> samples);
// IO procedure: nominal-rate update, the block's capture time (and whether it comes after a gap),
// then push.
void io_proc(AudioContext& ctx, std::span<const float> samples, std::uint32_t nominal_rate,
             platform::audio::Clock::Mono captured, bool after_gap);

enum class PollResult { Ready, Pending, Ended };

class CoreAudioStream {
 public:
  ~CoreAudioStream();  // "system audio stream dropped", stops the IO, releases the tap
  // Up to out.size() samples into out (count in `n`), or Pending / Ended.
  PollResult poll(std::span<float> out, std::size_t& n);
  // Waits until samples are ready, the stream ended, or `timeout` of the clock passed.
  void wait(platform::audio::Clock& clock, std::chrono::nanoseconds timeout);
  // Wakes a waiting consumer (stop).
  void interrupt();
  // Ends the IO: what the tap captured before the call is in the ring afterwards.
  void end_capture();
  std::uint32_t sample_rate() const { return ctx_->sample_rate.load(); }
  // The output the tap records now.
  std::string device_name() { return tap_ ? tap_->device_name() : std::string(); }
  AudioContext& context() { return *ctx_; }

 private:
  friend class CoreAudioCapture;
  CoreAudioStream() = default;
  std::shared_ptr<AudioContext> ctx_;
  std::unique_ptr<platform::audio::OutputTap> tap_;
  bool warned_ = false;
  bool interrupted_ = false;
};

class CoreAudioCapture {
 public:
  // Both give up at `deadline` (of the backend's clock) when the system does not answer. A
  // `rate` other than 0 is the one to record at (a track that goes on keeps its own).
  static std::expected<CoreAudioCapture, std::string> create(platform::audio::Backend& backend,
                                                             platform::audio::Clock::Mono deadline,
                                                             std::uint32_t rate = 0);
  // Consumes the capture.
  static std::expected<std::unique_ptr<CoreAudioStream>, std::string> stream(
      CoreAudioCapture cap, platform::audio::Clock::Mono deadline);
  const std::string& device_name() const { return device_name_; }

 private:
  std::unique_ptr<platform::audio::OutputTap> tap_;
  std::string device_name_;
};

}  // namespace core_audio
