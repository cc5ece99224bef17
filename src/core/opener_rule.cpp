#include "core/opener_rule.hpp"

namespace opener_rule {

std::vector<std::string> default_prefixes() {
  return {"https://", "http://", "mailto:", "tel:", "msteams:", "zoommtg:", "slack:", "notion:"};
}

bool allows(std::span<const std::string> prefixes, std::string_view url) {
  for (const auto& p : prefixes) {
    // An address equal to its prefix, such as "tel:", is skipped here, which also keeps the index
    // below in range.
    if (url.size() <= p.size() || !url.starts_with(p)) continue;
    const char next = url[p.size()];
    if (next != '\n' && next != '\r') return true;
  }
  return false;
}

bool allows(std::string_view url) {
  static const std::vector<std::string> kDefault = default_prefixes();
  return allows(kDefault, url);
}

std::string with_lower_scheme(std::string_view url) {
  std::string out(url);
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return out;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A digit, '+', '-' or '.' may not come first: "1a:B" returns unchanged.
    if (!alpha && !(i > 0 && other)) return out;  // no scheme: nothing to change
  }
  for (std::size_t i = 0; i < colon; ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  return out;
}

}  // namespace opener_rule
