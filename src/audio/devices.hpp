// The audio devices the pages can choose from (informational: recording always uses the
// system default input and all output).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audio {
class Backend;
struct DeviceSnapshot;
}  // namespace platform::audio

namespace devices {

enum class DeviceKind { Input, Output };

// "input" / "output"
std::string_view to_json_text(DeviceKind kind);

struct AudioDevice {
  std::string name;
  DeviceKind kind = DeviceKind::Input;
  bool is_default = false;
  bool operator==(const AudioDevice&) const = default;
};

// {"name", "kind", "is_default"} in this order (the order holds in ordered_json).
void to_json(nlohmann::ordered_json& j, const AudioDevice& d);
void to_json(nlohmann::json& j, const AudioDevice& d);
void to_json(nlohmann::ordered_json& j, DeviceKind k);
void to_json(nlohmann::json& j, DeviceKind k);
void from_json(const nlohmann::json& j, AudioDevice& d);
void from_json(const nlohmann::ordered_json& j, AudioDevice& d);

// Inputs first, then outputs, each in the system's order. Never fails; may be empty.
// Blocks while the system enumerates: call it off the main thread.
std::vector<AudioDevice> list_devices(platform::audio::Backend& backend);
std::vector<AudioDevice> from_snapshot(const platform::audio::DeviceSnapshot& snapshot);

}  // namespace devices
