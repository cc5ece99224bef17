/*
 * Checks an event's name and payload against the JSON list at the path MARLIX_NATIVE_EVENTS, which
 * is compiled in. The list is parsed on first use and kept for the process; the check then returns
 * the first mismatch as a sentence, or nothing.
 */
#include "support/event_list.hpp"

#include <fstream>
#include <stdexcept>

namespace test_support {

namespace {

const nlohmann::json& listed() {
  // If reading or parsing throws, the static stays uninitialised and the next call tries again.
  static const nlohmann::json list = [] {
    std::ifstream in(MARLIX_NATIVE_EVENTS);
    if (!in) throw std::runtime_error("cannot read " MARLIX_NATIVE_EVENTS);
    return nlohmann::json::parse(in);
  }();
  return list;
}

}  // namespace

std::optional<std::string> event_mismatch(const std::string& name, const nlohmann::json& payload) {
  const auto& list = listed();
  auto it = list.find(name);
  if (it == list.end()) return "\"" + name + "\" is not in the list of events";
  const auto& want = *it;
  if (want.is_null()) {
    if (payload.is_null()) return std::nullopt;
    return "\"" + name + "\" carries no payload, but was sent " + payload.dump();
  }
  if (want == "text") {
    if (payload.is_string()) return std::nullopt;
    return "\"" + name + "\" carries a text, but was sent " + payload.dump();
  }
  if (!payload.is_object())
    return "\"" + name + "\" carries an object, but was sent " + payload.dump();
  // Unlisted keys are reported before missing ones; a listed key not marked "required" may be
  // absent.
  for (const auto& [key, _] : payload.items())
    if (!want.contains(key)) return "\"" + name + "\" was sent the unlisted key \"" + key + "\"";
  for (const auto& [key, need] : want.items())
    if (need == "required" && !payload.contains(key))
      return "\"" + name + "\" was sent without its key \"" + key + "\"";
  return std::nullopt;
}

}  // namespace test_support
