// RFC 3339 time stamps: the UTC form the recording side files and the upload write, and a reader
// for stamps with any offset.
#pragma once

#include <chrono>
#include <ctime>
#include <expected>
#include <string>
#include <string_view>

namespace rfc3339 {

using TimePoint = std::chrono::system_clock::time_point;

// The UTC calendar fields of `t`, to the second at or before it: the one conversion every UTC
// stamp of the program is written from.
std::tm utc_calendar(TimePoint t);

// "YYYY-MM-DDTHH:MM:SS[.fraction]" in UTC followed by `zone`; the fraction has 0, 3, 6 or 9
// digits, as many as the value needs. The side files use "+00:00", recorder metadata "Z".
std::string format_utc(TimePoint t, std::string_view zone = "+00:00");

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" into a UTC time point.
std::expected<TimePoint, std::string> parse(std::string_view text);

}  // namespace rfc3339
