/*
 * Parses JSON through the nlohmann library with a callback that tracks the keys of each open
 * object and throws on a repeat; parse turns that exception, like the library's own, into an error
 * string for the caller.
 */
#include "core/strict_json.hpp"

#include <set>
#include <stdexcept>
#include <vector>

namespace strict_json {
namespace {
struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace

std::expected<nlohmann::json, std::string> parse(std::string_view text) {
  // One key set per object still open, innermost last, so {"a":{"a":1}} passes while {"a":1,"a":2}
  // fails at the second "a".
  std::vector<std::set<std::string>> open;
  auto cb = [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (ev == E::object_start) {
      open.emplace_back();
    } else if (ev == E::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (ev == E::key && !open.empty()) {
      auto key = parsed.get<std::string>();
      // Throwing is what ends the parse here; returning false would only discard the value and
      // read on.
      if (!open.back().insert(key).second) throw DuplicateKey("duplicate field `" + key + "`");
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), cb);
  } catch (const DuplicateKey& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string invalid_type(std::string_view key, std::string_view what) {
  return "invalid type for `" + std::string(key) + "`: expected " + std::string(what);
}

std::expected<std::string, std::string> want_string(const nlohmann::json& value,
                                                    std::string_view key) {
  if (!value.is_string()) return std::unexpected(invalid_type(key, "a string"));
  return value.get<std::string>();
}

}  // namespace strict_json
