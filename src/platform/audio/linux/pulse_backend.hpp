// The audio layer on PulseAudio (and PipeWire's pulse server): the microphone engine is a record
// stream on the default source (never a monitor), the output tap a mono record stream on the
// monitor of the default sink that follows the default sink, the device list from the server's
// sources and sinks. The connection itself is the program's one (platform/pulse).
#pragma once

#include <memory>
#include <mutex>

#include "platform/audio/audio_backend.hpp"

namespace platform::pulse {
class Connection;
}

namespace platform::audio::pulse {

struct Core;
struct Observers;

class PulseBackend final : public Backend {
 public:
  // Streams and queries on the program's connection to the sound server.
  explicit PulseBackend(std::shared_ptr<::platform::pulse::Connection> connection);
  ~PulseBackend() override;
  Clock& clock() override;
  std::unique_ptr<InputEngine> new_input_engine(const std::optional<std::string>& wanted) override;
  std::optional<std::string> default_input_name() override;
  std::uint64_t add_configuration_observer(std::function<void()> handler) override;
  void remove_configuration_observer(std::uint64_t id) override;
  std::expected<std::unique_ptr<OutputTap>, std::string> create_output_tap(
      Clock::Mono deadline, std::uint32_t rate) override;
  DeviceSnapshot device_snapshot() override;

 private:
  std::shared_ptr<Core> core();
  std::shared_ptr<::platform::pulse::Connection> connection_;
  std::shared_ptr<Observers> observers_;
  std::mutex mutex_;
  std::shared_ptr<Core> core_;
};

}  // namespace platform::audio::pulse
