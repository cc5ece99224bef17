// The events between the native side and the windows as web/src/shell/native-events.json lists
// them, for both suites: each name with its payload (null, a text, or an object's keys, each
// required or optional). TestApp checks every event its windows got against it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace test_support {

// Why the event does not fit the list (an unlisted name, a payload of another kind, a key the
// list does not name or a required key left out); nullopt when it fits.
std::optional<std::string> event_mismatch(const std::string& name, const nlohmann::json& payload);

}  // namespace test_support
