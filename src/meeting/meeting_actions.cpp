/*
 * Opens the link of a join, then keeps the pressed buttons as JSON actions until the main window
 * collects them. handle_action writes the outcome of the opening into the action before it pushes
 * it, so the taker can read it there. MeetingActions shares one queue between threads under a
 * mutex; take_marked empties it and drops what has expired, and meeting_actions_take then also
 * drops joins whose call has ended. register_listener leads an app event into the same
 * handle_action, on a thread of its own.
 */
#include "meeting/meeting_actions.hpp"

#include <unistd.h>

#include <optional>

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/opener_rule.hpp"
#include "core/thread_name.hpp"
#include "meeting/meeting_toast.hpp"
#include "meeting/meeting_watch.hpp"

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

// The dot check keeps out hosts that merely end in the same letters: for "us02web.zoom.us" and
// "zoom.us" the character at 15 - 7 - 1 = 7 is the dot, while "notzoom.us" has a "t" at 2.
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

// An "http://" or "https://" link (scheme in lower case) whose authority is a plain host name
// followed by a path; anything with user information, a port or other characters in the
// authority is no meeting host.
std::optional<WebLink> split_web_link(std::string_view url) {
  std::string_view rest;
  for (std::string_view prefix : {"https://", "http://"})
    if (url.starts_with(prefix)) rest = url.substr(prefix.size());
  if (rest.empty()) return std::nullopt;
  auto end = rest.find_first_of("/?#\\");
  // Only a slash may end the authority, so a host followed directly by "?" or by nothing gives
  // none.
  if (end == std::string_view::npos || rest[end] != '/') return std::nullopt;
  std::string host = lower(rest.substr(0, end));
  if (host.empty() || host.front() == '.' || host.back() == '.') return std::nullopt;
  for (char c : host)
    if (!host_char(c)) return std::nullopt;
  return WebLink{host, std::string(rest.substr(end))};
}

// Gives -1 for anything that is no hex digit; form_decode tests for it before it combines two
// digits.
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
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign. A "%" without two hex digits after it is copied
      // as it stands.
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
      // An empty "pwd=" is passed over, so a later one can still count.
      if (!v.empty()) return v;
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

std::string action_kind(const Json& action) {
  if (!action.is_object()) return {};
  auto it = action.find("action");
  return it != action.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::int64_t> whole_seconds(const Json& action, const char* key) {
  auto it = action.find(key);
  if (it == action.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // Written as a negation so that NaN is refused as well; the upper bound keeps the cast below in
  // range and turns a time in milliseconds, such as 1.7e12, into none.
  if (!(v > 0 && v < 1e11)) return std::nullopt;  // no Unix second of this age of the world
  return static_cast<std::int64_t>(v);
}

// When the meeting of a reminder's action is over: its "endTs", else an hour after "startTs";
// none for actions of other prompts.
std::optional<std::int64_t> meeting_end(const Json& action) {
  if (!action.is_object()) return std::nullopt;
  if (auto end = whole_seconds(action, "endTs")) return end;
  // A missing or unusable "endTs" falls through to here: a start at 1700000000 gives an end at
  // 1700003600.
  if (auto start = whole_seconds(action, "startTs"))
    return *start + MeetingActions::kMeetingWithoutEndSec;
  return std::nullopt;
}

// A join of a detected call: its process ids and the provider its watch would follow.
bool joins_detected_call(const Json& action) {
  if (action_kind(action) != "join") return false;
  auto pids = action.find("micPids");
  return pids != action.end() && pids->is_array() && !pids->empty();
}

}  // namespace

// Fixes the waited mark at the push, since a later take moves last_take_. With a take at 100 s, a
// push at 105 s is not marked and one at 115 s is; before the first take each push is marked.
void MeetingActions::push(Json action, Clock::time_point at) {
  std::lock_guard lk(mu_);
  const bool taken_meanwhile = last_take_ && at - *last_take_ <= kTakeGap;
  queue_.push_back(Queued{std::move(action), at, !taken_meanwhile});
  if (queue_.size() > kMax)
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(queue_.size() - kMax));
}

// Wall-clock time, because the "endTs" and "startTs" it is compared with are Unix seconds; ages in
// the queue use the steady clock, which a change of the system time does not move.
std::int64_t MeetingActions::unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<Json> MeetingActions::take(Clock::time_point now, std::int64_t now_sec) {
  std::vector<Json> out;
  for (auto& t : take_marked(now, now_sec)) out.push_back(std::move(t.action));
  return out;
}

std::vector<MeetingActions::Taken> MeetingActions::take_marked(Clock::time_point now,
                                                               std::int64_t now_sec) {
  std::vector<Queued> queued;
  {
    std::lock_guard lk(mu_);
    // Swapping takes the whole queue under a short lock; the checks and log lines follow without
    // it, so a push does not wait for them.
    queued.swap(queue_);
    // An empty take counts too: it shows push that the queue is being collected. The time only
    // moves forward.
    if (!last_take_ || *last_take_ < now) last_take_ = now;
  }
  std::vector<Taken> out;
  for (auto& q : queued) {
    const auto kind = action_kind(q.action);
    // An action exactly 300 s old is still delivered, and so is one taken in the very second its
    // meeting ends.
    if (now - q.at > kMaxAge) {
      MLOG_INFO(kLog, "MEETING-ACTION verfallen: {} (wartete {} s)", log_text::escaped(kind, 64),
                std::chrono::duration_cast<std::chrono::seconds>(now - q.at).count());
      continue;
    }
    if (auto end = meeting_end(q.action); end && now_sec > *end) {
      MLOG_INFO(kLog, "MEETING-ACTION verfallen: {} (Meeting vorbei)", log_text::escaped(kind, 64));
      continue;
    }
    out.push_back(Taken{std::move(q.action), q.waited});
  }
  return out;
}

bool opener_allows(std::string_view url) {
  return url.size() <= opener_rule::kMaxLength && opener_rule::allows(url);
}

// A Zoom path "/j/123?pwd=a+b" becomes "/join?confno=123&pwd=a%20b" under the client's scheme,
// because the password is decoded as a form value and encoded anew. A Teams link keeps its path,
// so "/l/x" becomes "msteams:/l/x".
std::vector<std::string> join_candidates(std::string_view given) {
  std::vector<std::string> out;
  const std::string url = opener_rule::with_lower_scheme(given);
  if (auto link = split_web_link(url)) {
    if (host_in(link->host, kTeamsHosts)) {
      out.push_back("msteams:" + link->path);
    } else if (host_in(link->host, kZoomHosts) && link->path.starts_with("/j/")) {
      std::string digits;
      // Starts after the three characters of "/j/" and stops at the first non-digit; without
      // digits there is no Zoom candidate.
      for (std::size_t i = 3; i < link->path.size() && link->path[i] >= '0' && link->path[i] <= '9';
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
  // The filter runs over the finished list, so the link itself can fall out too and the result may
  // be empty.
  std::erase_if(out, [](const std::string& c) { return !opener_allows(c); });
  return out;
}

std::string loggable(std::string_view candidate) {
  return std::string(candidate.substr(0, candidate.find_first_of("?#")));
}

// Returns at the first success. Only schemes other than http and https are checked for a handler;
// web links go straight to the opener. False also when there was no candidate at all.
bool open_join_link(desktop::UrlHandler& urls, std::string_view url) {
  for (const auto& candidate : join_candidates(url)) {
    std::string scheme = lower(candidate.substr(0, candidate.find(':')));
    if (scheme != "http" && scheme != "https" && !meeting_toast::url_scheme_handled(urls, scheme)) {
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

// The action is queued whether or not its link opened, so a link that fails costs the "urlHandled"
// mark but not the action. Actions of another kind pass through unchanged.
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
      const auto size = it->get_ref<const std::string&>().size();
      if (size > kMaxJoinLink) {
        MLOG_WARN(kLog, "MEETING-ACTION: Link abgewiesen ({} Bytes) — nicht geöffnet", size);
        action.erase("url");
        action["urlRefused"] = true;
      } else if (open_join_link(urls, it->get_ref<const std::string&>())) {
        action["urlHandled"] = true;
      }
    }
  }
  queue.push(std::move(action));
  return {};
}

Json meeting_actions_take(MeetingActions& state, desktop::ProcessSource& processes) {
  Json out = Json::array();
  const auto own_pid = static_cast<std::int32_t>(::getpid());
  for (auto& [a, waited] : state.take_marked()) {
    // The process list is asked only for joins that waited; the others are handed on without a
    // check.
    if (waited && joins_detected_call(a)) {
      auto provider = a.find("provider");
      // A missing, empty or non-string provider is looked up as "browser".
      const std::string key = provider != a.end() && provider->is_string() &&
                                      !provider->get_ref<const std::string&>().empty()
                                  ? provider->get<std::string>()
                                  : std::string("browser");
      // An unreadable process list tells nothing: the join goes ahead.
      auto capturing = meeting_watch::provider_pids_capturing(processes, key, own_pid);
      if (capturing && capturing->empty()) {
        MLOG_INFO(kLog, "MEETING-ACTION verfallen: join ({}-Call beendet) — keine Aufnahme",
                  log_text::escaped(key, 64));
        continue;
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

void register_listener(const shell::AppHandle& app, std::shared_ptr<MeetingActions> queue,
                       std::shared_ptr<desktop::UrlHandler> urls) {
  MLOG_INFO(kLog, "MEETING-ACTION Listener registriert");
  // Neither the queue nor the opener refers to the app, so holding them here makes no cycle.
  app.listen("meeting-toast-action", [queue, urls](const Json& payload) {
    // The payload may be the action itself or a string holding its JSON; a string that does not
    // parse is logged and dropped.
    Json action = payload;
    if (payload.is_string()) {
      try {
        action = Json::parse(payload.get<std::string>());
      } catch (const std::exception& e) {
        MLOG_WARN(kLog, "MEETING-ACTION: Payload unlesbar: {}", e.what());
        return;
      }
    }
    // A join opens its link, which may wait for the meeting client: never on the event delivery.
    std::string error;
    // The thread is detached, so it holds the queue and the opener by shared pointer; if it cannot
    // start, the action is not queued.
    const bool started = threads::spawn_named(
        "meeting-action",
        [queue, urls, action = std::move(action)]() mutable {
          if (auto r = handle_action(*queue, *urls, std::move(action)); !r)
            MLOG_WARN(kLog, "MEETING-ACTION: {}", r.error());
        },
        &error);
    if (!started) MLOG_WARN(kLog, "MEETING-ACTION: nicht angenommen: {}", error);
  });
}

}  // namespace meeting_actions
