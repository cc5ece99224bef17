// JSON reading that refuses what a lenient reader would quietly accept: a key given twice.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace strict_json {

// Parses `text`; a key given twice in any object is the error "duplicate field `key`".
std::expected<nlohmann::json, std::string> parse(std::string_view text);

}  // namespace strict_json
