// Small text helpers of the upload: addresses, sizes, server bodies in error messages.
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
// Invalid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The first n characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t n);
// "500 Internal Server Error"; the code alone when it has no standard reason phrase.
std::string status_line(long status);
// Replaces every occurrence of a secret by "***" (nothing when the secret is empty).
std::string redact(std::string text, std::string_view secret);

}  // namespace upload::text
