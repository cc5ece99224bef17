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

// The text in double quotes, with quotes, backslashes and control characters escaped
// ("\"", "\\", "\n", "\u{1b}"): it stays on one line and its closing quote is unmistakable.
std::string quoted(std::string_view text);

// A meeting or recording title as every log line writes it: titel="…" (quoted as above, at most
// kTitleCap characters of it). The log tail that the pages upload hides exactly this form.
inline constexpr std::size_t kTitleCap = 512;
std::string title(std::string_view text);

// Every title written by title() with its text replaced by `replacement`. A title without its
// closing quote (a line cut while it was written) is hidden to the end of the line.
std::string hide_titles(std::string line, std::string_view replacement);

// An address without its query and fragment (which may carry passwords or page data),
// escaped and capped: "marlix://localhost/recap/?p=eyJ..." -> "marlix://localhost/recap/".
std::string address(std::string_view url);

}  // namespace log_text
