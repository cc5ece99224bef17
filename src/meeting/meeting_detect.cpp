/*
 * Finds calls by asking which meeting apps and browsers use the microphone, and offers to record
 * them. detect_loop calls Detector::poll about every two seconds; poll reads the processes,
 * forgets those that stopped, works out whether a recording runs or has just ended, and then
 * decides for each process between waiting, offering, starting an end watch and leaving it alone.
 * Its memory between polls is kept by pid, and the order of these steps matters. What it decides
 * goes out through Effects, whose default shows the prompt and drives the meeting watch.
 */
#include "meeting/meeting_detect.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "core/log.hpp"
#include "meeting/meeting_toast.hpp"
#include "meeting/meeting_watch.hpp"

namespace meeting_detect {
namespace {

constexpr const char* kLog = "app_lib::meeting_detect";

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

// Built on first use and kept for the life of the process, so the pointers call_app_for_bundle
// returns into it stay valid.
const std::vector<CallApp>& call_apps() {
  static const std::vector<CallApp> kApps{
      {"teams", "Microsoft Teams", {"com.microsoft.teams"}},
      {"zoom", "Zoom", {"us.zoom"}},
      {"whatsapp", "WhatsApp", {"net.whatsapp"}},
      {"facetime", "FaceTime", {"com.apple.FaceTime"}},
      {"slack", "Slack", {"com.tinyspeck.slackmacgap"}},
      {"discord", "Discord", {"com.hnc.Discord"}},
      {"signal", "Signal", {"org.whispersystems"}},
      {"telegram", "Telegram", {"ru.keepcoder.Telegram", "com.tdesktop.Telegram"}},
      {"webex", "Webex", {"Cisco-Systems.Spark"}},
  };
  return kApps;
}

// Entries match by prefix, so "com.microsoft.teams2" is "teams" as well; null when no entry fits.
const CallApp* call_app_for_bundle(std::string_view bundle_id) {
  for (const auto& app : call_apps()) {
    for (auto p : app.prefixes)
      if (bundle_id.starts_with(p)) return &app;
  }
  return nullptr;
}

std::optional<std::pair<std::string, std::vector<std::string>>> call_app_entry(
    std::string_view key) {
  for (const auto& app : call_apps()) {
    if (app.key != key) continue;
    std::vector<std::string> prefixes(app.prefixes.begin(), app.prefixes.end());
    return std::make_pair(std::string(app.name), std::move(prefixes));
  }
  return std::nullopt;
}

// Safari must match exactly, the others by prefix, so "com.google.Chrome.helper" counts and
// "com.apple.Safari.helper" does not.
bool is_browser_bundle(std::string_view id) {
  static constexpr std::array<std::string_view, 6> kPrefixes{
      "com.google.Chrome",  "org.mozilla.firefox", "com.microsoft.edgemac",
      "company.thebrowser", "com.brave.Browser",   "com.vivaldi"};
  if (id == "com.apple.Safari") return true;
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](std::string_view p) { return id.starts_with(p); });
}

// None means the process list could not be read, an empty vector that no other process qualifies;
// callers have to keep the two apart.
std::optional<std::vector<InputProcess>> input_processes(desktop::ProcessSource& processes,
                                                         std::int32_t own_pid) {
  auto list = processes.process_objects();
  if (!list) return std::nullopt;
  std::vector<InputProcess> out;
  for (const auto& o : *list) {
    // Our own process is left out, so its own recording is not taken for a call.
    if (!o.pid || *o.pid == own_pid) continue;
    if (!o.running_input || !*o.running_input) continue;
    if (!o.bundle_id) continue;
    out.push_back(InputProcess{*o.pid, *o.bundle_id});
  }
  return out;
}

std::optional<std::vector<CapturingProc>> capturing_meeting_procs(desktop::ProcessSource& processes,
                                                                  std::int32_t own_pid) {
  auto list = input_processes(processes, own_pid);
  if (!list) return std::nullopt;
  std::vector<CapturingProc> out;
  for (const auto& p : *list) {
    if (const auto* app = call_app_for_bundle(p.bundle_id)) {
      out.push_back(CapturingProc{p.pid, std::string(app->key)});
    } else if (is_browser_bundle(p.bundle_id)) {
      out.push_back(CapturingProc{p.pid, std::nullopt});
    }
  }
  return out;
}

namespace {

// The lower-cased titles of the browser windows, in list order; none without a window list.
std::optional<std::vector<std::string>> browser_titles(desktop::WindowSource& windows) {
  // Window owners are window classes on Linux; Chromium's ("Chromium") names no "chrome".
  static constexpr std::array<std::string_view, 8> kBrowsers{
      "chrome", "safari", "firefox", "edge", "arc", "brave", "vivaldi", "chromium"};
  auto list = windows.windows(false);
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& w : *list) {
    if (!w.owner || !w.title) continue;
    auto owner = lower(*w.owner);
    if (std::none_of(kBrowsers.begin(), kBrowsers.end(),
                     [&](std::string_view b) { return contains(owner, b); }))
      continue;
    out.push_back(lower(*w.title));
  }
  return out;
}

// The titles arrive in lower case, so the patterns must be lower case too. The short "meet" counts
// only at the start and with a dash after it, which keeps "team meeting" out.
bool names_meet(const std::string& title) {
  return contains(title, "google meet") || title.starts_with("meet \xe2\x80\x93 ") ||
         title.starts_with("meet - ") || contains(title, kMeetHost);
}

bool names_teams(const std::string& title) { return contains(title, "microsoft teams"); }

// The Zoom web client's tab: "Zoom", "Zoom Meeting", "Zoom Workplace" (with or without more).
bool names_zoom(const std::string& title) {
  return title == "zoom" || contains(title, "zoom meeting") || contains(title, "zoom workplace") ||
         title.starts_with("zoom - ") || title.starts_with("zoom \xe2\x80\x93 ");
}

}  // namespace

// The first window in list order that names a service decides. Zoom titles are not asked for here,
// so such a call goes on without a name, as does one without a readable window list.
std::optional<std::string> browser_call_provider(desktop::WindowSource& windows) {
  auto titles = browser_titles(windows);
  if (!titles) return std::nullopt;
  for (const auto& title : *titles) {
    if (names_meet(title)) return "meet";
    if (names_teams(title)) return "teams";
  }
  return std::nullopt;
}

// False for an unknown provider and also when the windows cannot be read, so false alone does not
// prove that the meeting is gone.
bool browser_shows_meeting(desktop::WindowSource& windows, std::string_view provider) {
  bool (*names)(const std::string&) = nullptr;
  if (provider == "meet") names = names_meet;
  if (provider == "teams") names = names_teams;
  if (provider == "zoom") names = names_zoom;
  if (!names) return false;
  auto titles = browser_titles(windows);
  return titles && std::any_of(titles->begin(), titles->end(), names);
}

// provider picks the name, watch_provider is the key for the end watch: Meet in a browser with pid
// 4711 gives "meet", "Google Meet", "browser" and [4711].
Json detected_payload(std::int32_t pid, const std::string& provider,
                      const std::string& watch_provider, Json geraete) {
  std::string name;
  if (auto row = call_app_entry(provider)) {
    name = row->first;
  } else {
    name = provider == "meet" ? "Google Meet" : "Browser";
  }
  Json p = Json::object();
  p["kind"] = "detected";
  p["provider"] = provider;
  p["providerName"] = name;
  p["watchProvider"] = watch_provider;
  p["micPids"] = Json::array({pid});
  p["title"] = "";
  p["geraete"] = std::move(geraete);
  return p;
}

Detector::Detector(std::shared_ptr<desktop::Platform> platform,
                   std::shared_ptr<const RecordingView> recording, std::shared_ptr<Effects> effects,
                   std::int32_t own_pid)
    : platform_(std::move(platform)),
      recording_(std::move(recording)),
      effects_(std::move(effects)),
      own_pid_(own_pid) {}

void Detector::poll() {
  auto procs = capturing_meeting_procs(*platform_->processes, own_pid_);
  // Without a process list nothing is touched, so one failed read does not reset the counts.
  if (!procs) return;

  std::set<std::int32_t> seen;
  for (const auto& p : *procs) seen.insert(p.pid);
  // A process that let go of the microphone is forgotten in all four containers: when it comes
  // back, its count starts at 1 and it can be offered again.
  std::erase_if(counters_, [&](const auto& kv) { return !seen.count(kv.first); });
  std::erase_if(handled_, [&](std::int32_t pid) { return !seen.count(pid); });

  std::erase_if(left_alone_, [&](std::int32_t pid) { return !seen.count(pid); });
  std::erase_if(held_, [&](std::int32_t pid) { return !seen.count(pid); });
  const bool active = recording_ && recording_->active();
  const auto recording_id = active ? recording_->recording_id() : std::nullopt;
  if (active) {
    // A recording that starts right after one ended (seen in the gap, or only by its identity
    // when the gap fell between two polls) took over the calls that went on beside that one:
    // they are handled, not offered once it ends.
    const bool followed_gap =
        polls_without_recording_ > 0 && polls_without_recording_ < kHandOverPolls;
    const bool another = left_alone_beside_ && recording_id && *recording_id != *left_alone_beside_;
    // The pids stay in handled_, so clearing this set alone is what keeps them from being offered
    // later.
    if (followed_gap || another) left_alone_.clear();
    polls_without_recording_ = 0;
  } else if (polls_without_recording_ < kHandOverPolls) {
    ++polls_without_recording_;
  }
  if (recording_watch_ && !active) {
    MLOG_INFO(kLog, "MEETING-DETECT: Aufnahme beendet — ihr Wächter endet mit ihr");
    // Ends just the watch that poll started itself, by the number start_watch returned; the reset
    // makes it happen once.
    effects_->end_watch(*recording_watch_);
    recording_watch_.reset();
  }
  // A recording that has just ended may be handed to the next one ("stop and start the next"):
  // until that had time to start, no call is offered. After that the calls that went on beside
  // the recording are offered.
  const bool handing_over = !active && polls_without_recording_ < kHandOverPolls;
  if (!active && !handing_over && !left_alone_.empty()) {
    // Taken out of handled_, they are looked at by the loop below in this same poll; their counts
    // went on meanwhile and do not start anew.
    for (auto pid : left_alone_) handled_.erase(pid);
    left_alone_.clear();
  }
  if (!handing_over) held_.clear();

  for (const auto& proc : *procs) {
    // Counted even for handled processes. A pid must be seen in two polls in a row, so a brief use
    // of the microphone offers nothing.
    const std::uint32_t count = ++counters_[proc.pid];
    if (count < 2) continue;
    if (handled_.count(proc.pid)) continue;

    std::string provider;
    if (proc.provider) {
      provider = *proc.provider;
    } else if (auto named = browser_call_provider(*platform_->windows)) {
      provider = *named;
    } else {
      // exchange sets the flag before anything else, so the check and the request happen at most
      // once, even when the access was there already.
      if (!screen_access_asked_.exchange(true) && !platform_->screen_access->preflight()) {
        MLOG_INFO(kLog,
                  "MEETING-DETECT: Bildschirm-Berechtigung fehlt — frage einmalig an (für "
                  "benannte Browser-Meeting-Erkennung)");
        platform_->screen_access->request();
      }
      // Without a naming title a browser has to hold the microphone for four polls: with two
      // seconds between them, the offer comes about six seconds after the first sighting, against
      // two for a named call.
      if (count < 4) continue;
      provider = "browser";
    }

    if (handing_over) {
      // insert tells whether the pid is new, which limits the log line to one per hand-over. The
      // pid is not put into handled_, so the next poll looks at it again.
      if (held_.insert(proc.pid).second)
        MLOG_INFO(kLog,
                  "MEETING-DETECT: Aufnahme eben beendet — Call (pid {}) wird erst angeboten, wenn "
                  "keine nächste Aufnahme startet",
                  proc.pid);
      continue;
    }
    // Marked before the effects run: if one throws, detect_loop logs it and the call is not tried
    // again at each poll.
    handled_.insert(proc.pid);
    const std::string watch_key = proc.provider ? *proc.provider : "browser";
    if (active) {
      if (effects_->watch_live()) {
        MLOG_INFO(kLog,
                  "MEETING-DETECT: weitere Mikrofon-Nutzung bei laufender Aufnahme (pid {}, {}) — "
                  "der Wächter des aufgenommenen Calls bleibt",
                  proc.pid, watch_key);
        // Must come before the insert, since the set is empty only for the first call left alone;
        // the recording noted then is the one a later poll compares with.
        if (left_alone_.empty()) left_alone_beside_ = recording_id;
        left_alone_.insert(proc.pid);
        continue;
      }
      MLOG_INFO(kLog,
                "MEETING-DETECT: Call bei laufender Aufnahme (pid {}, {}) — starte Wächter nach, "
                "damit das Ende erkannt wird",
                proc.pid, watch_key);
      recording_watch_ = effects_->start_watch(watch_key, {proc.pid});
      continue;
    }
    MLOG_INFO(kLog, "MEETING-DETECT: aktiver {}-Call ohne Aufnahme (pid {}) — biete Aufnahme an",
              provider, proc.pid);
    Json geraete = recording_ ? recording_->geraete() : Json(nullptr);
    effects_->show_toast(detected_payload(proc.pid, provider, watch_key, std::move(geraete)));
  }
}

namespace {

// The prompt window and the meeting-end watch of one watch state.
class DefaultEffects final : public Effects {
 public:
  DefaultEffects(const shell::AppHandle& app,
                 std::shared_ptr<meeting_watch::MeetingWatchState> watch)
      : app_(app), watch_(std::move(watch)) {}

  void show_toast(Json payload) override {
    // The place in line is taken here, in the order of the poll; the build waits for the main
    // thread and so runs on a thread of its own.
    const auto place = meeting_toast::reserve_show();
    // The task captures copies and shared pointers, so it does not depend on this object still
    // being there.
    app_.spawn_task("meeting-toast",
                    [app = app_, platform = watch_->platform, payload = std::move(payload), place] {
                      auto r = meeting_toast::meeting_toast_show(
                          app, *platform, meeting_toast::OJson(payload), place);
                      if (!r)
                        MLOG_WARN(kLog, "MEETING-DETECT: Toast fehlgeschlagen: {}", r.error());
                    });
  }
  std::uint64_t start_watch(const std::string& provider, std::vector<std::int32_t> pids) override {
    return meeting_watch::meeting_watch_start(app_, *watch_, provider, pids);
  }
  bool watch_live() override { return meeting_watch::meeting_watch_live(*watch_); }
  void end_watch(std::uint64_t generation) override {
    meeting_watch::meeting_watch_end(*watch_, generation);
  }

 private:
  shell::AppHandle app_;
  std::shared_ptr<meeting_watch::MeetingWatchState> watch_;
};

}  // namespace

std::shared_ptr<Effects> default_effects(const shell::AppHandle& app,
                                         std::shared_ptr<meeting_watch::MeetingWatchState> watch) {
  return std::make_shared<DefaultEffects>(app, std::move(watch));
}

// Ends when sleep_for returns false. The sleep comes first, so the first poll is one interval
// after the start; a standard exception costs only the poll it came from.
void detect_loop(Detector& detector, desktop::Clock& clock) {
  while (clock.sleep_for(std::chrono::seconds(2))) {
    try {
      detector.poll();
    } catch (const std::exception& e) {
      MLOG_WARN(kLog, "MEETING-DETECT: Abfrage fehlgeschlagen: {}", e.what());
    }
  }
}

void spawn(const shell::AppHandle& app, std::shared_ptr<desktop::Platform> platform,
           std::shared_ptr<const RecordingView> recording, std::shared_ptr<Effects> effects,
           std::int32_t own_pid) {
  MLOG_INFO(kLog, "MEETING-DETECT aktiv (Teams/Zoom via Mikro-Signal)");
  auto detector =
      std::make_shared<Detector>(platform, std::move(recording), std::move(effects), own_pid);
  app.spawn_task("meeting-detect",
                 [detector, platform] { detect_loop(*detector, *platform->clock); });
}

void start_loop(const shell::AppHandle& app, std::shared_ptr<const RecordingView> recording,
                std::shared_ptr<meeting_watch::MeetingWatchState> watch) {
  // Copied out before watch is moved: the arguments of the call below are evaluated in no fixed
  // order, so reading watch there could meet an empty pointer.
  auto platform = watch->platform;
  spawn(app, std::move(platform), std::move(recording), default_effects(app, std::move(watch)),
        static_cast<std::int32_t>(::getpid()));
}

}  // namespace meeting_detect
