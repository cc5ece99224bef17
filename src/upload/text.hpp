// Small text helpers of the upload: addresses, sizes, server bodies in error messages
// (UTF-8 repair and cutting is core/utf8.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace upload {
// Log target of the upload's lines (they belong to the recording commands).
inline constexpr const char* kLogTarget = "app_lib::recording_commands";
}  // namespace upload

namespace upload::text {

// The address without its trailing "/" characters.
std::string trim_base(std::string_view api_url);
// Bytes as MB (1048576) with one decimal: "12.3".
std::string mb(std::uint64_t bytes);
// "500 Internal Server Error"; the code alone when it has no standard reason phrase.
std::string status_line(long status);
// Replaces every occurrence of a secret by "***" (nothing when the secret is empty).
std::string redact(std::string text, std::string_view secret);

}  // namespace upload::text
