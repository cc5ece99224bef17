// The user's authorisation for audio capture.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace permissions {

enum class MicPermission { NotDetermined, Restricted, Denied, Authorized, NotApplicable };

// JSON form: "notdetermined", "restricted", "denied", "authorized", "notapplicable".
std::string_view to_json_text(MicPermission p);
// Diagnostic text: the variant name ("NotDetermined", ...).
std::string_view debug_name(MicPermission p);

void to_json(nlohmann::json& j, MicPermission p);
void to_json(nlohmann::ordered_json& j, MicPermission p);

// What a refused capture answers while access is being asked for, or after it was refused.
// Linux itself asks for none (NotApplicable); these stand where a sandbox keeps the microphone
// back until the user allows it.
inline constexpr std::string_view kAskedText =
    "Mikrofon-Zugriff wurde angefragt. Erlaube ihn im Dialog des Systems und versuche dann erneut.";
inline constexpr std::string_view kDeniedText =
    "Mikrofon-Zugriff verweigert. Erlaube Marlix das Mikrofon in den Datenschutz-Einstellungen des "
    "Desktops und versuche dann erneut.";

// Whether a state lets a caller open the microphone.
inline bool allows_capture(MicPermission p) {
  return p == MicPermission::Authorized || p == MicPermission::NotApplicable;
}

}  // namespace permissions
