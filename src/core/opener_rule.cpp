#include "core/opener_rule.hpp"

namespace opener_rule {

std::vector<std::string> default_prefixes() {
  return {"https://", "http://", "mailto:", "tel:", "msteams:", "zoommtg:", "slack:", "notion:"};
}

bool allows(std::span<const std::string> prefixes, std::string_view url) {
  for (const auto& p : prefixes) {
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

}  // namespace opener_rule
