/*
 * Decides where a page may go by comparing URL text. origin_of cuts a URL down to scheme and
 * authority, on_origin compares that with a given origin, and decide_navigation keeps matches in
 * place, sends permitted addresses outside and refuses the rest. The checks for a development
 * origin and for opening windows stand apart and accept only a few narrow forms.
 */
#include "shell/page_origin.hpp"

#include "core/opener_rule.hpp"

namespace shell {

std::string origin_of(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  auto end = url.find_first_of("/?#", colon + 3);
  return std::string(url.substr(0, end));
}

std::optional<std::string> loopback_dev_origin(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  constexpr std::string_view kHttp = "http://";
  if (!url.starts_with(kHttp)) return std::nullopt;
  std::string_view authority = url.substr(kHttp.size());
  if (authority.find_first_of("/?#@\\") != std::string_view::npos) return std::nullopt;
  std::string_view host = authority, port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c);
  }
  if (!port.empty()) {
    // A colon and one to five digits: ":5173" passes, a bare ":" does not.
    if (port.size() < 2 || port.size() > 6 || port.front() != ':') return std::nullopt;
    for (char ch : port.substr(1))
      if (ch < '0' || ch > '9') return std::nullopt;
  }
  bool loopback = host == "localhost" || host == "[::1]";
  if (!loopback && host.starts_with("127.")) {
    // Four decimal parts, each 0..255.
    int parts = 0;
    std::size_t i = 0;
    loopback = true;
    // The bound includes host.size(), so the trailing dot in "127.0.0.1." yields an empty part and
    // fails.
    while (loopback && i <= host.size()) {
      auto dot = host.find('.', i);
      auto part = host.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
      // std::stoi runs only after the length and digit tests, so it cannot throw.
      loopback = !part.empty() && part.size() <= 3 &&
                 part.find_first_not_of("0123456789") == std::string_view::npos &&
                 std::stoi(std::string(part)) <= 255;
      ++parts;
      if (dot == std::string_view::npos) break;
      i = dot + 1;
    }
    loopback = loopback && parts == 4;
  }
  if (!loopback) return std::nullopt;
  return std::string(url);
}

bool on_origin(std::string_view url, std::string_view origin) {
  // Without the first test, a URL lacking "://" would match an empty origin.
  return !origin.empty() && origin_of(url) == origin;
}

Navigation decide_navigation(std::string_view url, std::string_view origin) {
  if (on_origin(url, origin)) return Navigation::Stay;
  if (url.size() <= opener_rule::kMaxLength && opener_rule::allows(url))
    return Navigation::OpenOutside;
  return Navigation::Refuse;
}

bool page_may_open_window(std::string_view url) {
  while (url.starts_with('/')) url.remove_prefix(1);
  for (std::string_view page : {"recording", "recording/", "recording/index.html"})
    if (url == page) return true;
  for (std::string_view page : {"viewer/index.html?doc_id=", "viewer?doc_id="}) {
    if (!url.starts_with(page)) continue;
    // The id must be the whole rest: "42" passes, "042" and "42&x=1" fail.
    auto id = url.substr(page.size());
    return !id.empty() && id.size() <= 15 && id.front() != '0' &&
           id.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

}  // namespace shell
