// JSON reading that refuses what a lenient reader would quietly accept (a key given twice), and
// the wording of the errors of the readers built on it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace strict_json {

// Parses `text`; a key given twice in any object is the error "duplicate field `key`" (the first
// such key, found before anything after it is read).
std::expected<nlohmann::json, std::string> parse(std::string_view text);

// "missing field `key`".
std::string missing_field(std::string_view key);
// "invalid type for `key`: expected <what>".
std::string invalid_type(std::string_view key, std::string_view what);
// The value as a string, else invalid_type(key, "a string").
std::expected<std::string, std::string> want_string(const nlohmann::json& value,
                                                    std::string_view key);

}  // namespace strict_json
