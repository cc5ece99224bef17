// The prompt's button presses on their way to the main window: a "join" with a meeting link is
// first opened in the native meeting client (Teams or Zoom by their URL schemes, else the link
// itself), then every action is queued; the main window takes the queue every 2 s.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/desktop.hpp"
#include "shell/app.hpp"

namespace meeting_actions {

using Json = nlohmann::json;

// Shared state: the newest 20 actions, oldest first, each with the time it was queued. The main
// window takes the queue only while a user is signed in; what waited longer than kMaxAge, or
// belongs to a meeting that is over, is dropped at the take.
class MeetingActions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMax = 20;
  static constexpr std::chrono::seconds kMaxAge{300};
  // A reminder's meeting without an end counts as over one hour after its start.
  static constexpr std::int64_t kMeetingWithoutEndSec = 3600;

  // A push that comes less than this after a take was made while the main window takes the
  // queue (every 2 s while a user is signed in).
  static constexpr std::chrono::seconds kTakeGap{10};

  void push(Json action, Clock::time_point at = Clock::now());

  struct Taken {
    Json action;
    // Pushed while nobody took the queue (no user signed in): it waited for the take.
    bool waited;
  };
  // The actions still due at `now` (`now_sec`: Unix seconds), oldest first.
  std::vector<Taken> take_marked(Clock::time_point now = Clock::now(),
                                 std::int64_t now_sec = unix_now());
  std::vector<Json> take(Clock::time_point now = Clock::now(), std::int64_t now_sec = unix_now());

  static std::int64_t unix_now();

 private:
  struct Queued {
    Json action;
    Clock::time_point at;
    bool waited;
  };
  std::mutex mu_;
  std::vector<Queued> queue_;
  std::optional<Clock::time_point> last_take_;
};

// Web host names of the meeting services; a link's host must equal one or end with "." and one.
inline constexpr std::string_view kTeamsHosts[] = {"teams.microsoft.com", "teams.live.com"};
inline constexpr std::string_view kZoomHosts[] = {"zoom.us", "zoom.com"};

// The addresses the opener of the pages accepts.
bool opener_allows(std::string_view url);

// The addresses to try for a join link: the native client first (for http and https links with
// a plain meeting host), the link itself last (its scheme in lower case); only addresses the
// opener accepts.
std::vector<std::string> join_candidates(std::string_view url);

// A candidate as it may appear in the log: without query and fragment (passwords live there).
std::string loggable(std::string_view candidate);

// Tries the candidates; true when one was opened.
bool open_join_link(desktop::UrlHandler& urls, std::string_view url);

// A join link longer than the opener accepts is not opened: the action is queued without its
// "url" and with "urlRefused" true, so the main window tells the user (and still records).
inline constexpr std::size_t kMaxJoinLink = 8 * 1024;

// Opens a join link where there is one, marks it "urlHandled" when that worked, and queues the
// action.
std::expected<void, std::string> handle_action(MeetingActions& queue, desktop::UrlHandler& urls,
                                               Json action);

// All queued actions that are still due, oldest first; the queue is empty afterwards. A "join"
// of a detected call ("micPids" not empty) that waited for a sign-in and whose application no
// longer uses the microphone is dropped: its call has ended. A press while the main window takes
// the queue is always carried out: the user saw the prompt and asked for the recording.
Json meeting_actions_take(MeetingActions& state, desktop::ProcessSource& processes);

// Listens on "meeting-toast-action" for actions the prompt could not push by command, and
// handles them into the queue with the opener `urls`. (The set-up step calls it once;
// "register" itself is a reserved word.) The listener keeps both for as long as the app lives.
void register_listener(const shell::AppHandle& app, std::shared_ptr<MeetingActions> queue,
                       std::shared_ptr<desktop::UrlHandler> urls);

}  // namespace meeting_actions
