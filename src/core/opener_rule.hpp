// Which addresses the URL opener may hand to the system: an address that begins with one of
// a few fixed prefixes and has something after it. A plain prefix test, so an address of any
// length costs one pass and never recursion.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace opener_rule {

// Longer addresses are refused outright: no real link needs more, and every later step
// (the system's opener, the log) stays bounded.
inline constexpr std::size_t kMaxLength = 8 * 1024;
inline constexpr const char* kTooLong = "the address is longer than 8 KiB";

// "https://", "http://", "mailto:", "tel:", "msteams:", "zoommtg:", "slack:", "notion:"
std::vector<std::string> default_prefixes();

// True when `url` starts with one of `prefixes` (exact case) and at least one character other
// than a line break follows it.
bool allows(std::span<const std::string> prefixes, std::string_view url);
bool allows(std::string_view url);  // with the default prefixes

// The address with its scheme in lower case ("HTTPS://x" is "https://x": schemes are
// case-insensitive); the rest stays as it is, and so does an address without a scheme.
std::string with_lower_scheme(std::string_view url);

}  // namespace opener_rule
