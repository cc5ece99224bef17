/*
 * Flattens the backend's device snapshot into one list of named inputs and outputs, and converts
 * its entries to and from JSON. list_devices fetches a snapshot and from_snapshot filters it,
 * keeping no state between calls. The overloads for both JSON types share one pair of templates,
 * so their fields stay the same.
 */
#include "audio/devices.hpp"

#include "platform/audio/audio_backend.hpp"

namespace devices {

std::string_view to_json_text(DeviceKind kind) {
  return kind == DeviceKind::Input ? "input" : "output";
}

namespace {
template <typename J>
void device_to_json(J& j, const AudioDevice& d) {
  j = J::object();
  j["name"] = d.name;
  j["kind"] = std::string(to_json_text(d.kind));
  j["is_default"] = d.is_default;
}
template <typename J>
void device_from_json(const J& j, AudioDevice& d) {
  d.name = j.at("name").template get<std::string>();
  // Any text other than "output" reads as Input, while a missing key or a wrong type throws.
  d.kind =
      j.at("kind").template get<std::string>() == "output" ? DeviceKind::Output : DeviceKind::Input;
  d.is_default = j.at("is_default").template get<bool>();
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const AudioDevice& d) { device_to_json(j, d); }
void to_json(nlohmann::json& j, const AudioDevice& d) { device_to_json(j, d); }
void to_json(nlohmann::ordered_json& j, DeviceKind k) { j = std::string(to_json_text(k)); }
void to_json(nlohmann::json& j, DeviceKind k) { j = std::string(to_json_text(k)); }
void from_json(const nlohmann::json& j, AudioDevice& d) { device_from_json(j, d); }
void from_json(const nlohmann::ordered_json& j, AudioDevice& d) { device_from_json(j, d); }

std::vector<AudioDevice> from_snapshot(const platform::audio::DeviceSnapshot& s) {
  std::vector<AudioDevice> out;
  auto add = [&](const std::optional<std::vector<platform::audio::DeviceInfo>>& group,
                 DeviceKind kind, const std::optional<std::string>& def) {
    // A group the snapshot lacks is skipped without losing the other one.
    if (!group) return;
    for (const auto& d : *group) {
      bool capable = kind == DeviceKind::Input ? d.can_record : d.can_play;
      if (!capable || !d.name) continue;
      // The default is matched by name: devices sharing that name are all marked, and without a
      // default name none is.
      out.push_back(AudioDevice{*d.name, kind, def.has_value() && *def == *d.name});
    }
  };
  add(s.inputs, DeviceKind::Input, s.default_input_name);
  add(s.outputs, DeviceKind::Output, s.default_output_name);
  return out;
}

std::vector<AudioDevice> list_devices(platform::audio::Backend& backend) {
  return from_snapshot(backend.device_snapshot());
}

}  // namespace devices
