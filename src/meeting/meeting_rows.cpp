/*
 * Fills the command table with the meeting rows: a row pairs a command name and its argument list
 * with a handler that reads the arguments, answers a failed read with its error, and otherwise
 * forwards to a meeting module. The handlers share the watch state, through which they also reach
 * the platform's monitors, clock, URL handler and process list. Rows built with waiting hold calls
 * that may block, rows built with sync hold short ones.
 */
#include "meeting/meeting_rows.hpp"

#include "meeting/meeting_toast.hpp"
#include "meeting/recap.hpp"
#include "meeting/vorbereiten.hpp"

namespace meeting_rows {

using namespace commands;

// The lambdas capture the shared pointers by value, so both states live at least as long as the
// rows. Both must be non-null, since the handlers dereference them unchecked.
std::vector<Row> meeting_rows(std::shared_ptr<meeting_watch::MeetingWatchState> watch,
                              std::shared_ptr<meeting_actions::MeetingActions> actions) {
  std::vector<Row> t;
  // A waiting row because the show can block: it queues behind a prompt being built and may pause
  // up to nine times for 60 ms, 540 ms in all, while an old window goes away.
  t.push_back(waiting("meeting_toast_show", {{"payload", Need::required}},
                      [watch](shell::AppHandle& app, const Args& a) -> Answer {
                        auto payload = a.required<Json>("payload");
                        if (!payload) return std::unexpected(payload.error());
                        return success_or_message(
                            meeting_toast::meeting_toast_show(app, *watch->platform, *payload));
                      }));
  // The page may ask for whatever height it measured; the limits are applied in
  // meeting_toast_resize, so a request for 900 gives 480.
  t.push_back(sync("meeting_toast_resize", {{"height", Need::required}},
                   [](shell::AppHandle& app, const Args& a) -> Answer {
                     auto height = a.required<double>("height");
                     if (!height) return std::unexpected(height.error());
                     return success_or_message(meeting_toast::meeting_toast_resize(app, *height));
                   }));
  t.push_back(sync("meeting_toast_close", [](shell::AppHandle& app, const Args&) -> Answer {
    meeting_toast::meeting_toast_close(app);
    // The close function returns nothing, so the row answers JSON null. It does so too when no
    // prompt was open.
    return Json(nullptr);
  }));
  t.push_back(sync("url_scheme_handled", {{"scheme", Need::required}},
                   [watch](shell::AppHandle&, const Args& a) -> Answer {
                     auto scheme = a.required<std::string>("scheme");
                     if (!scheme) return std::unexpected(scheme.error());
                     // A malformed scheme is an ordinary false here; an error is answered only
                     // when the argument itself cannot be read.
                     return Json(
                         meeting_toast::url_scheme_handled(*watch->platform->urls, *scheme));
                   }));
  // A join opens its link, which may wait for the meeting client to start: off the main thread.
  t.push_back(waiting(
      "meeting_action_push", {{"payload", Need::required}},
      [watch, actions](shell::AppHandle&, const Args& a) -> Answer {
        auto payload = a.required<Json>("payload");
        if (!payload) return std::unexpected(payload.error());
        // Only the failure of the action reaches the page; a success carries no data and becomes
        // null.
        if (auto r = meeting_actions::handle_action(*actions, *watch->platform->urls, *payload); !r)
          return std::unexpected(r.error());
        return Json(nullptr);
      }));
  // It may read the process list, which waits for the sound server: off the main thread.
  t.push_back(
      waiting("meeting_actions_take", [watch, actions](shell::AppHandle&, const Args&) -> Answer {
        return meeting_actions::meeting_actions_take(*actions, *watch->platform->processes);
      }));
  t.push_back(sync("meeting_watch_start",
                   {{"provider", Need::required}, {"micPids", Need::optional}},
                   [watch](shell::AppHandle& app, const Args& a) -> Answer {
                     auto provider = a.required<std::string>("provider");
                     if (!provider) return std::unexpected(provider.error());
                     // pids holds the outcome of the reading: the test below catches a failed
                     // read, while a call without micPids passes on and the watch starts with
                     // whatever the optional then holds.
                     auto pids = a.optional<std::vector<std::int32_t>>("micPids");
                     if (!pids) return std::unexpected(pids.error());
                     meeting_watch::meeting_watch_start(app, *watch, *provider, *pids);
                     return Json(nullptr);
                   }));
  t.push_back(sync("meeting_watch_stop", [watch](shell::AppHandle& app, const Args&) -> Answer {
    meeting_watch::meeting_watch_stop(*watch);
    return Json(nullptr);
  }));
  t.push_back(waiting("recap_show", {{"payload", Need::required}},
                      [watch](shell::AppHandle& app, const Args& a) -> Answer {
                        auto payload = a.required<Json>("payload");
                        if (!payload) return std::unexpected(payload.error());
                        return success_or_message(
                            recap::recap_show(app, *watch->platform, *payload));
                      }));
  t.push_back(sync("recap_close", [](shell::AppHandle& app, const Args&) -> Answer {
    recap::recap_close(app);
    return Json(nullptr);
  }));
  t.push_back(waiting("vorbereiten_show", {{"payload", Need::required}},
                      [watch](shell::AppHandle& app, const Args& a) -> Answer {
                        auto payload = a.required<Json>("payload");
                        if (!payload) return std::unexpected(payload.error());
                        return success_or_message(
                            vorbereiten::vorbereiten_show(app, *watch->platform, *payload));
                      }));
  t.push_back(sync("vorbereiten_close", [](shell::AppHandle& app, const Args&) -> Answer {
    vorbereiten::vorbereiten_close(app);
    return Json(nullptr);
  }));
  return t;
}

}  // namespace meeting_rows
