// The platform audio layer: what the microphone capture, the system-audio capture and the device
// listing need from the system's audio service. Backends: linux/ (PulseAudio, also PipeWire's
// pulse server) and sim/ (scripted, virtual time).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/clock.hpp"

namespace platform::audio {

// A stream format as the device reports it; 0 where it is unknown.
struct StreamFormat {
  double sample_rate = 0;
  std::uint32_t channels = 0;
};

// One buffer of microphone audio as the input tap receives it.
//  - stride >= 2: interleaved; channel_data[0] holds frame_length * stride samples.
//  - stride 1: one entry per channel (an empty span where a channel's data is missing).
struct PcmBuffer {
  std::uint32_t frame_length = 0;
  std::uint32_t stride = 1;
  std::vector<std::span<const float>> channel_data;
  double sample_rate = 0;
  // When the first frame was captured, where the system says so; otherwise the capture
  // reckons it from the arrival and the buffer's length.
  std::optional<Clock::Mono> capture_time;
};

using TapCallback = std::function<void(const PcmBuffer&)>;

// One microphone engine on the input asked for, or the default input when there is none of that
// name (never a monitor source). Destroying it stops it.
class InputEngine {
 public:
  virtual ~InputEngine() = default;
  // Format of the input node's output bus 0 and of its input bus 0.
  virtual StreamFormat output_format() = 0;
  virtual StreamFormat input_format() = 0;
  // The description of the source it records ("Built-in Audio Analog Stereo"); none when the
  // system has no default input source.
  virtual std::optional<std::string> description() = 0;
  // Why the sound server could not be asked for the source, where it could not (it is not
  // running, it does not answer); none when it answered.
  virtual std::optional<std::string> server_unreachable() { return std::nullopt; }
  // Installs the tap (buffer size in frames). The error is the text of the raised failure.
  virtual std::expected<void, std::string> install_tap(std::uint32_t buffer_frames,
                                                       TapCallback tap) = 0;
  virtual std::expected<void, std::string> remove_tap() = 0;
  // Starts delivering; gives up after `limit` (a start that hangs is an error, not a hang).
  virtual std::expected<void, std::string> start(std::chrono::milliseconds limit) = 0;
  virtual void stop() = 0;
};

// The system's audio output as one mono stream of all processes (the default sink's monitor,
// following the default sink when it changes). Destroying it stops and releases it.
class OutputTap {
 public:
  // Called on the backend's audio thread with mono float samples, the device's current nominal
  // rate, when the first of the samples was captured (the system's timing where it has one,
  // else reckoned from the arrival and the samples' length), and whether they do not follow on
  // from the samples before (the device slept, or the tap moved to another output): then
  // `captured` alone places them, a gap before them or an overlap with what came before.
  using IoCallback = std::function<void(std::span<const float> samples, std::uint32_t nominal_rate,
                                        Clock::Mono captured, bool after_gap)>;

  virtual ~OutputTap() = default;
  // The output it records now (another one after the default output changed).
  virtual std::string device_name() = 0;
  // The tap's format; 0 rate when it cannot be read.
  virtual StreamFormat format() = 0;
  // Starts the IO; errors carry their full message ("device start: ..."). `ended` is called once
  // when the tap can deliver no more (its device is gone for good). Gives up at `deadline` (of
  // the backend's clock) when that comes before the backend's own limit.
  virtual std::expected<void, std::string> start(IoCallback io, std::function<void()> ended,
                                                 Clock::Mono deadline) = 0;
  // Stops the IO; what was captured before the call is handed to the IO callback first (the
  // wait for it is short and bounded).
  virtual void stop() = 0;
};

struct DeviceInfo {
  std::optional<std::string> name;  // absent when it cannot be read
  bool can_record = false;
  bool can_play = false;
};

struct DeviceSnapshot {
  std::optional<std::string> default_input_name;
  std::optional<std::string> default_output_name;
  std::optional<std::vector<DeviceInfo>> inputs;   // absent when the enumeration failed
  std::optional<std::vector<DeviceInfo>> outputs;  // absent when the enumeration failed
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Clock& clock() = 0;

  // A new microphone engine (not started yet) on the input named `wanted` (as the device list
  // names it) when there is one, else on the default input; description() says which it took.
  virtual std::unique_ptr<InputEngine> new_input_engine(
      const std::optional<std::string>& wanted) = 0;
  // Name of the default input device; absent when there is none or it cannot be read.
  virtual std::optional<std::string> default_input_name() = 0;
  // Registers a handler for configuration changes of the input route (default input changed,
  // stream moved, device removed, stream failed). Answers an id for removal.
  virtual std::uint64_t add_configuration_observer(std::function<void()> handler) = 0;
  virtual void remove_configuration_observer(std::uint64_t id) = 0;

  // Sets up the tap on all output; errors carry their full message ("default output device: ...").
  // Every wait for the system ends at `deadline` at the latest. A `rate` other than 0 is the
  // rate the tap records at whatever the output's own (the system converts); 0 takes the
  // output's.
  virtual std::expected<std::unique_ptr<OutputTap>, std::string> create_output_tap(
      Clock::Mono deadline, std::uint32_t rate) = 0;

  // Devices with their capabilities and the defaults; blocks while the system enumerates.
  virtual DeviceSnapshot device_snapshot() = 0;
};

}  // namespace platform::audio
