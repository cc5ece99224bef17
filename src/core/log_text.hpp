// Outside text on its way into the log: control characters escaped, so a page or a server
// cannot start a line of its own, and a length cap, so one call cannot flood the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace log_text {

inline constexpr std::size_t kDefaultCap = 4096;

// "\n", "\r", "\t" as two characters, other control characters (and DEL) as "\xNN"; the
// result holds at most `cap` bytes of the text, then "…(+N)" with the number left out.
std::string escaped(std::string_view text, std::size_t cap = kDefaultCap);

// An address without its query and fragment (which may carry passwords or page data),
// escaped and capped: "marlix://localhost/recap/?p=eyJ..." -> "marlix://localhost/recap/".
std::string address(std::string_view url);

}  // namespace log_text
