#include "meeting/meeting_actions.hpp"

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/opener_rule.hpp"
#include "meeting/meeting_toast.hpp"

#include <optional>

namespace meeting_actions {
namespace {

constexpr const char* kLog = "app_lib::meeting_actions";

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

template <std::size_t N>
bool host_in(const std::string& host, const std::string_view (&hosts)[N]) {
  for (auto h : hosts) {
    if (host == h) return true;
    if (host.size() > h.size() && host.ends_with(h) && host[host.size() - h.size() - 1] == '.')
      return true;
  }
  return false;
}

struct WebLink {
  std::string host;  // lower case
  std::string path;  // from the "/" after the host on, query and fragment included
};

// The link with its scheme in lower case (a scheme is case-insensitive: "HTTPS://x" is
// "https://x"); the rest stays as it is.
std::string lower_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return lower(url.substr(0, colon)) + std::string(url.substr(colon));
}

// An "http://" or "https://" link (scheme in lower case) whose authority is a plain host name
// followed by a path; anything with user information, a port or other characters in the
// authority is no meeting host.
std::optional<WebLink> split_web_link(std::string_view url) {
  std::string_view rest;
  for (std::string_view prefix : {"https://", "http://"})
    if (url.starts_with(prefix)) rest = url.substr(prefix.size());
  if (rest.empty()) return std::nullopt;
  auto end = rest.find_first_of("/?#\\");
  if (end == std::string_view::npos || rest[end] != '/') return std::nullopt;
  std::string host = lower(rest.substr(0, end));
  if (host.empty() || host.front() == '.' || host.back() == '.') return std::nullopt;
  for (char c : host)
    if (!host_char(c)) return std::nullopt;
  return WebLink{host, std::string(rest.substr(end))};
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query values as a form decoder reads them: "+" is a blank, "%XX" a byte.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Percent-encoding of a URI component: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ).
std::string uri_component(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The first non-empty "pwd" parameter of the path's query.
std::optional<std::string> zoom_password(std::string_view path) {
  auto q = path.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto query = path.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    auto param = query.substr(0, amp);
    if (param.starts_with("pwd=")) {
      auto v = form_decode(param.substr(4));
      if (!v.empty()) return v;
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

void MeetingActions::push(Json action) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(action));
  if (queue_.size() > kMax)
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(queue_.size() - kMax));
}

std::vector<Json> MeetingActions::take() {
  std::vector<Json> out;
  std::lock_guard lk(mu_);
  out.swap(queue_);
  return out;
}

bool opener_allows(std::string_view url) {
  return url.size() <= opener_rule::kMaxLength && opener_rule::allows(url);
}

std::vector<std::string> join_candidates(std::string_view given) {
  std::vector<std::string> out;
  const std::string url = lower_scheme(given);
  if (auto link = split_web_link(url)) {
    if (host_in(link->host, kTeamsHosts)) {
      out.push_back("msteams:" + link->path);
    } else if (host_in(link->host, kZoomHosts) && link->path.starts_with("/j/")) {
      std::string digits;
      for (std::size_t i = 3; i < link->path.size() && link->path[i] >= '0' &&
                              link->path[i] <= '9';
           ++i)
        digits += link->path[i];
      if (!digits.empty()) {
        std::string c = "zoommtg://" + link->host + "/join?confno=" + digits;
        if (auto pwd = zoom_password(link->path)) c += "&pwd=" + uri_component(*pwd);
        out.push_back(std::move(c));
      }
    }
  }
  out.push_back(url);  // the link itself, always last
  std::erase_if(out, [](const std::string& c) { return !opener_allows(c); });
  return out;
}

std::string loggable(std::string_view candidate) {
  return std::string(candidate.substr(0, candidate.find_first_of("?#")));
}

bool open_join_link(desktop::UrlHandler& urls, std::string_view url) {
  for (const auto& candidate : join_candidates(url)) {
    std::string scheme = lower(candidate.substr(0, candidate.find(':')));
    if (scheme != "http" && scheme != "https" &&
        !meeting_toast::url_scheme_handled(urls, scheme)) {
      MLOG_INFO(kLog, "MEETING-ACTION: kein Handler für {} — nächster Kandidat", scheme);
      continue;
    }
    if (urls.open(candidate)) {
      MLOG_INFO(kLog, "MEETING-ACTION: Meeting geöffnet ({})", scheme);
      return true;
    }
    MLOG_WARN(kLog, "MEETING-ACTION: Öffnen fehlgeschlagen ({})", loggable(candidate));
  }
  return false;
}

std::expected<void, std::string> handle_action(MeetingActions& queue, desktop::UrlHandler& urls,
                                              Json action) {
  std::string kind;
  if (action.is_object()) {
    auto it = action.find("action");
    if (it != action.end() && it->is_string()) kind = it->get<std::string>();
  }
  MLOG_INFO(kLog, "MEETING-ACTION empfangen: {}", log_text::escaped(kind, 64));
  if (kind == "join") {
    auto it = action.find("url");
    if (it != action.end() && it->is_string()) {
      const auto& url = it->get_ref<const std::string&>();
      if (url.size() > kMaxJoinLink) {
        MLOG_WARN(kLog, "MEETING-ACTION: Link abgewiesen ({} Bytes)", url.size());
        return std::unexpected(kJoinLinkTooLong);
      }
      if (open_join_link(urls, url)) action["urlHandled"] = true;
    }
  }
  queue.push(std::move(action));
  return {};
}

Json meeting_actions_take(MeetingActions& state) {
  Json out = Json::array();
  for (auto& a : state.take()) out.push_back(std::move(a));
  return out;
}

void register_listener(const shell::AppHandle& app, std::shared_ptr<MeetingActions> queue,
                       std::shared_ptr<desktop::UrlHandler> urls) {
  MLOG_INFO(kLog, "MEETING-ACTION Listener registriert");
  // Neither the queue nor the opener refers to the app, so holding them here makes no cycle.
  app.listen("meeting-toast-action", [queue, urls](const Json& payload) {
    Json action = payload;
    if (payload.is_string()) {
      try {
        action = Json::parse(payload.get<std::string>());
      } catch (const std::exception& e) {
        MLOG_WARN(kLog, "MEETING-ACTION: Payload unlesbar: {}", e.what());
        return;
      }
    }
    if (auto r = handle_action(*queue, *urls, std::move(action)); !r)
      MLOG_WARN(kLog, "MEETING-ACTION: {}", r.error());
  });
}

}  // namespace meeting_actions
