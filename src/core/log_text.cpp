/*
 * Turns outside text into single-line log text, along two routes. Plain text is escaped and capped
 * by bytes, and addresses take this route once their query and fragment are cut off. Titles are
 * capped by characters and then quoted behind a fixed field name, which the hiding step later
 * searches for, so the writer and the hider must keep agreeing on that name and on the backslash
 * escapes.
 */
#include "core/log_text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/utf8.hpp"

namespace log_text {

std::string escaped(std::string_view text, std::size_t cap) {
  std::string out;
  const std::size_t take = text.size() < cap ? text.size() : cap;
  out.reserve(take + 16);
  std::size_t i = 0;
  for (; i < take; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\x{:02x}", c);
        else
          out += static_cast<char>(c);
    }
  }
  // Never end inside a UTF-8 sequence that was cut.
  if (take < text.size()) {
    std::size_t kept = take;
    if ((static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) {
      // The cut fell inside a character: drop its first bytes too.
      std::size_t back = 0;
      while (back < out.size() && back < 3 &&
             (static_cast<unsigned char>(out[out.size() - 1 - back]) & 0xC0) == 0x80)
        ++back;
      // Continuation bytes were counted back to here; a lead byte before them goes too. With "é"
      // (C3 A9) and a cap of 1, out holds C3, which is dropped, kept falls to 0 and the suffix
      // reads "…(+2)".
      if (back < out.size() &&
          (static_cast<unsigned char>(out[out.size() - 1 - back]) & 0xC0) == 0xC0) {
        out.resize(out.size() - 1 - back);
        kept -= back + 1;
      }
    }
    out += fmt::format("…(+{})", text.size() - kept);
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {
constexpr std::string_view kTitleField = "titel=\"";
}

std::string title(std::string_view text) {
  // The field's own quote is left off because quoted() supplies the opening one.
  return std::string(kTitleField.substr(0, kTitleField.size() - 1)) +
         quoted(utf8::first_chars(text, kTitleCap));
}

std::string hide_titles(std::string line, std::string_view replacement) {
  std::size_t from = 0;
  while ((from = line.find(kTitleField, from)) != std::string::npos) {
    const std::size_t open = from + kTitleField.size();
    std::size_t close = open;
    while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
    // A line cut right after a backslash lets the two-byte step overshoot the end.
    close = std::min(close, line.size());
    line.replace(open, close - open, replacement);
    // Resumes behind the replacement and its closing quote, so inserted text is not searched
    // again.
    from = open + replacement.size() + 1;
  }
  return line;
}

std::string address(std::string_view url) {
  return escaped(url.substr(0, url.find_first_of("?#")), 512);
}

}  // namespace log_text
