// Reading the RFC 3339 time stamps of the recording side files (upload::rfc3339_utc writes them).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace rfc3339 {

using TimePoint = std::chrono::system_clock::time_point;

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" into a UTC time point.
std::expected<TimePoint, std::string> parse(std::string_view text);

}  // namespace rfc3339
