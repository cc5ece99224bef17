/*
 * Turns a permission state into fixed text, once for JSON and once for diagnostics. Both to_json
 * overloads go through the same mapping, so ordered and unordered JSON agree. The views point at
 * string literals and stay valid for the whole run.
 */
#include "platform/mic_auth/permissions.hpp"

namespace permissions {

std::string_view to_json_text(MicPermission p) {
  switch (p) {
    case MicPermission::NotDetermined:
      return "notdetermined";
    case MicPermission::Restricted:
      return "restricted";
    case MicPermission::Denied:
      return "denied";
    case MicPermission::Authorized:
      return "authorized";
    case MicPermission::NotApplicable:
      return "notapplicable";
  }
  // Reached only by a value outside the enumerators, for instance from a cast.
  return "notdetermined";
}

std::string_view debug_name(MicPermission p) {
  switch (p) {
    case MicPermission::NotDetermined:
      return "NotDetermined";
    case MicPermission::Restricted:
      return "Restricted";
    case MicPermission::Denied:
      return "Denied";
    case MicPermission::Authorized:
      return "Authorized";
    case MicPermission::NotApplicable:
      return "NotApplicable";
  }
  return "NotDetermined";
}

void to_json(nlohmann::json& j, MicPermission p) { j = std::string(to_json_text(p)); }
void to_json(nlohmann::ordered_json& j, MicPermission p) { j = std::string(to_json_text(p)); }

}  // namespace permissions
