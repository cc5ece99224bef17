#include "core/dotenv_lite.hpp"

#include <cstdlib>

#include "core/atomic_file.hpp"
#include "core/utf8.hpp"

namespace dotenv_lite {
namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    std::size_t n = utf8::decode(s, start, cp);
    if (n == 0 || !is_space(cp)) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    char32_t cp;
    std::size_t n = utf8::decode(s, k, cp);
    if (n == 0 || k + n != end || !is_space(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

}  // namespace

bool valid_utf8(std::string_view text) { return utf8::is_valid(text); }

bool reserved_key(std::string_view key) {
  return key.starts_with("MARLIX_") || key.starts_with("WEBKIT_INSPECTOR") || key == "APPIMAGE";
}

std::vector<std::pair<std::string, std::string>> parse(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (key.empty()) continue;
    if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
      continue;
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    out.emplace_back(std::string(key), std::string(value));
  }
  return out;
}

std::expected<void, std::string> load_from(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return std::unexpected(path.string() + ": is a directory");
  auto text = files::read_all(path);
  if (!text) return std::unexpected(text.error());
  if (!valid_utf8(*text))
    return std::unexpected(path.string() + ": stream did not contain valid UTF-8");
  for (const auto& [key, value] : parse(*text)) {
    // setenv with overwrite 0 keeps a variable the process already has, also an empty one.
    if (!reserved_key(key)) ::setenv(key.c_str(), value.c_str(), 0);
  }
  return {};
}

}  // namespace dotenv_lite
