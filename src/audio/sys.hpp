// System-audio capture: the "sys-capture" thread drains the tap's stream into chunks of 4096
// samples until the handle is released. A stream whose output is gone (the sound server
// restarted, the output removed) is replaced by one on the default output as soon as there is
// one again, silence standing for the time between; one that ended on buffer pressure is not.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "audio/chunk.hpp"
#include "platform/audio/audio_backend.hpp"

namespace recorder {
class PauseClock;
}

namespace sys {

inline constexpr std::size_t kChunkSamples = 4096;
// The collector looks at the stream at least this often, even when nothing arrives (a stop
// wakes it at once). The tap delivers a few times a second and wakes it once 300 ms of
// samples wait; this look finds a stream that delivers nothing.
inline constexpr std::chrono::milliseconds kPollTimeout{1000};
// A live stream that delivers nothing for this long (a suspended sink) is filled with silence
// while it lasts, as a tap on all output delivers silence when nothing plays: well above the
// time between two looks that find the tap's deliveries, also on a busy machine.
inline constexpr std::chrono::milliseconds kSilenceFillAfter{2000};
// That fill stays this far behind the present: what the tap captures when the output wakes up
// reaches the collector a fragment later, and must not find the track already past it.
inline constexpr std::chrono::milliseconds kFillLag{500};

struct Collector;

class SysHandle {
 public:
  SysHandle(SysHandle&&) noexcept;
  SysHandle& operator=(SysHandle&&) noexcept;
  ~SysHandle();  // closes the stop channel; the thread ends by itself

  // The track as labelled (label_for) by the outputs it recorded, in order: another one after a
  // change of the default output.
  std::string label() const;
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return 1; }
  // Samples the collector has taken from the stream so far (paused ones included).
  std::uint64_t samples_taken() const;
  void release();

 private:
  friend std::expected<SysHandle, std::string> start(
      std::shared_ptr<platform::audio::Backend>, const std::optional<std::string>&,
      audio::ChunkSender, std::shared_ptr<std::atomic<bool>>, std::shared_ptr<recorder::PauseClock>,
      platform::audio::Clock::Mono, std::optional<platform::audio::Clock::Mono>);
  SysHandle() = default;
  audio::StopSender stop_;
  std::shared_ptr<Collector> collector_;
  std::string label_;
  std::uint32_t sample_rate_ = 0;
};

// The answer of a start that ran out of the time it was given.
inline constexpr const char* kStartTimedOut =
    "system audio did not start within 10s — audio server not answering";

// The track as the sound server names the source it records, "Monitor of <output description>",
// then " (global)", or " (ref: <name>)" for a requested device (the default output's monitor is
// recorded all the same).
std::string label_for(const std::optional<std::string>& requested, const std::string& output);

// Sets the tap up on the caller's thread; gives up with kStartTimedOut once `deadline` (of the
// backend's clock) has passed, leaving nothing open. With `pause_clock` the track leaves out
// what was captured during its pauses; without it, what is taken while `paused` is set. With
// `begins_at` the track's first sample stands for that instant (silence up to the first audio,
// or what was captured before it left out); without it, for the first audio.
std::expected<SysHandle, std::string> start(
    std::shared_ptr<platform::audio::Backend> backend, const std::optional<std::string>& requested,
    audio::ChunkSender chunks, std::shared_ptr<std::atomic<bool>> paused,
    std::shared_ptr<recorder::PauseClock> pause_clock = {},
    platform::audio::Clock::Mono deadline = platform::audio::kNoDeadline,
    std::optional<platform::audio::Clock::Mono> begins_at = std::nullopt);

}  // namespace sys
