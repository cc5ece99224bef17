/*
 * Decides when a call is over by polling two signals: which processes record from a microphone and
 * which windows the provider's client has open. meeting_watch_start snapshots the existing
 * windows, takes a new generation number and spawns a task; watch_task then calls Watch::tick
 * after each sleep until it answers false. The free functions gather the readings, and Watch keeps
 * the miss counters that turn several bad readings into one reported end. The atomics generation
 * and running are shared between callers and tasks: raising the first retires older watches, while
 * the second tells whether the current one still has a task.
 */
#include "meeting/meeting_watch.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "core/log.hpp"
#include "meeting/meeting_detect.hpp"
#include "platform/pulse/connection.hpp"

namespace meeting_watch {
namespace {

constexpr const char* kLog = "app_lib::meeting_watch";

// The Zoom application's process name, which is also the Zoom service's web host name.
constexpr const char* kZoomProcessName = "zoom.us";

// Works byte by byte; the cast to unsigned char is needed because std::tolower is undefined for
// negative char values.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

}  // namespace

MeetingWatchState::MeetingWatchState(std::shared_ptr<desktop::Platform> p)
    : generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      running(std::make_shared<std::atomic<std::uint64_t>>(0)),
      platform(std::move(p)) {}

// Names must be lower case, since real_window_ids lowers only the window's side of the comparison.
// An empty list makes meeting_watch_start skip the baseline, which leaves the microphone as the
// sole signal.
std::vector<std::string> watch_window_owners(const std::string& provider) {
  if (provider == "zoom") return {kZoomProcessName, "zoom", "zoom workplace"};
  // "teams-for-linux" is the window class of the Teams client on Linux.
  if (provider == "teams") return {"microsoft teams", "msteams", "teams", "teams-for-linux"};
  return {};
}

std::optional<std::vector<std::pair<std::int32_t, std::string>>> provider_pids_capturing(
    desktop::ProcessSource& processes, const std::string& provider, std::int32_t own_pid) {
  auto list = meeting_detect::input_processes(processes, own_pid);
  if (!list) return std::nullopt;
  auto row = meeting_detect::call_app_entry(provider);
  std::vector<std::pair<std::int32_t, std::string>> out;
  for (const auto& p : *list) {
    bool counts = false;
    // A provider with an entry is matched by bundle id prefix; a key without one, as "browser" is
    // used below, selects browser processes instead.
    if (row) {
      counts = std::any_of(row->second.begin(), row->second.end(), [&](const std::string& prefix) {
        return p.bundle_id.starts_with(prefix);
      });
    } else {
      counts = meeting_detect::is_browser_bundle(p.bundle_id);
    }
    if (counts) out.emplace_back(p.pid, p.bundle_id);
  }
  return out;
}

std::optional<std::vector<std::pair<std::int32_t, std::string>>> call_pids_capturing(
    desktop::Platform& platform, const std::string& provider, std::int32_t own_pid) {
  auto out = provider_pids_capturing(*platform.processes, provider, own_pid);
  // Without the provider's client a join opens the meeting in the browser: a browser on the
  // microphone belongs to the call while one of its windows shows that provider's meeting.
  if (!out || !meeting_detect::call_app_entry(provider)) return out;
  // The window list is consulted only once a browser is found recording. If this second process
  // reading fails, the provider's own processes are still returned.
  auto browsers = provider_pids_capturing(*platform.processes, "browser", own_pid);
  if (browsers && !browsers->empty() &&
      meeting_detect::browser_shows_meeting(*platform.windows, provider))
    out->insert(out->end(), browsers->begin(), browsers->end());
  return out;
}

std::optional<std::vector<std::pair<std::int32_t, std::string>>> calls_capturing(
    desktop::ProcessSource& processes, std::int32_t own_pid) {
  auto procs = meeting_detect::capturing_meeting_procs(processes, own_pid);
  if (!procs) return std::nullopt;
  std::vector<std::pair<std::int32_t, std::string>> out;
  // A process with no provider gets the key "browser", which provider_pids_capturing can take
  // again when the watch switches to it.
  for (const auto& p : *procs) out.emplace_back(p.pid, p.provider.value_or("browser"));
  return out;
}

std::optional<WindowSet> real_window_ids(desktop::WindowSource& windows,
                                         const std::vector<std::string>& owners,
                                         bool on_screen_only) {
  auto list = windows.windows(on_screen_only);
  if (!list) return std::nullopt;
  WindowSet out;
  for (const auto& w : *list) {
    // An unknown layer, owner or number rules a window out, whereas an unknown alpha or size does
    // not. A window of 400 x 250 passes, one of 399 x 600 is dropped.
    if (!w.layer || *w.layer != 0) continue;
    if (w.alpha && !(*w.alpha > 0.05)) continue;
    if (w.bounds) {
      if (w.bounds->width && *w.bounds->width < 400) continue;
      if (w.bounds->height && *w.bounds->height < 250) continue;
    }
    if (!w.owner) continue;
    auto owner = lower(*w.owner);
    if (std::find(owners.begin(), owners.end(), owner) == owners.end()) continue;
    if (!w.number) continue;
    out.insert(*w.number);
  }
  return out;
}

// Without a baseline, new windows could not be told from old ones, so window watching stays off
// for this watch. known_ is copied from the member baseline_, which relies on baseline_ being
// declared before it.
Watch::Watch(std::shared_ptr<desktop::Platform> platform,
             std::shared_ptr<std::atomic<std::uint64_t>> generation, std::uint64_t my_generation,
             std::string provider, bool mic_seen, std::vector<std::string> owners,
             std::optional<WindowSet> baseline, Emit emit, std::int32_t own_pid)
    : platform_(std::move(platform)),
      generation_(std::move(generation)),
      my_generation_(my_generation),
      provider_(std::move(provider)),
      owners_(std::move(owners)),
      windows_watched_(baseline.has_value()),
      baseline_(baseline.value_or(WindowSet{})),
      known_(baseline_),
      mic_seen_(mic_seen),
      emit_(std::move(emit)),
      own_pid_(own_pid) {}

bool Watch::current() const { return generation_->load() == my_generation_; }

// Answers false in both cases so that tick can return it directly and stop the loop.
bool Watch::end(const std::string& reason) {
  // A stop or a newer start may have come while this tick ran: then nothing is reported.
  if (!current()) return false;
  MLOG_INFO(kLog, "MEETING-WATCH {}: Meeting-Ende erkannt ({}) — frage nach Stop", provider_,
            reason);
  if (emit_) emit_(provider_, reason);
  return false;
}

bool Watch::tick() {
  if (!current()) return false;
  ++ticks_;

  // Microphone.
  bool mic_active = false;
  // A failed process reading is neither a hit nor a miss: the counter keeps its value and the
  // window check below runs with mic_active false.
  if (auto capturing = call_pids_capturing(*platform_, provider_, own_pid_)) {
    const std::size_t n = capturing->size();
    if (n > 0 && !mic_seen_) {
      std::vector<std::string> ids;
      for (const auto& [pid, id] : *capturing)
        ids.push_back(id.empty() ? "pid:" + std::to_string(pid) : id);
      MLOG_INFO(kLog, "MEETING-WATCH {}: Call-Mikro erkannt ({}) — beobachte auf Auflegen",
                provider_, join(ids));
      mic_seen_ = true;
    }
    // Before the first sighting, an empty reading is no miss, because the call may not have opened
    // the microphone yet.
    if (mic_seen_) {
      if (!last_mic_logged_ || *last_mic_logged_ != n) {
        MLOG_INFO(kLog, "MEETING-WATCH {}: Call-Mikro aktiv: {}", provider_, n);
        last_mic_logged_ = n;
      }
      // Two empty readings in a row are needed, so a short dropout does not end the watch: counts
      // of 1, 0, 1, 0, 0 end it at the fifth.
      if (n > 0) {
        mic_misses_ = 0;
        mic_active = true;
      } else if (++mic_misses_ >= 2) {
        return end("mic");
      }
    }
  }

  // Windows.
  auto& windows = *platform_->windows;
  if (windows_watched_) {
    if (watched_) {
      if (auto on_screen = real_window_ids(windows, owners_, true)) {
        std::size_t k = 0;
        // The ids are unique, so each adds 0 or 1 and k is the number of watched windows still on
        // screen.
        for (auto id : *on_screen) k += watched_->count(id);
        if (!last_windows_logged_ || *last_windows_logged_ != k) {
          MLOG_INFO(kLog, "MEETING-WATCH {}: beobachtete Fenster übrig: {}/{}", provider_, k,
                    watched_->size());
          last_windows_logged_ = k;
        }
        // A recording microphone overrides missing windows, so a call whose window is minimised or
        // hidden goes on.
        if (k > 0 || mic_active) {
          window_misses_ = 0;
        } else {
          WindowSet fresh;
          // Off-screen windows are included, and known_ holds the baseline plus every window
          // followed so far, so an old window that reappears is not taken for a replacement. If
          // this listing fails, fresh stays empty and the tick counts as a miss.
          if (auto all = real_window_ids(windows, owners_, false)) {
            for (auto id : *all)
              if (!known_.count(id)) fresh.insert(id);
          }
          if (!fresh.empty()) {
            MLOG_INFO(kLog, "MEETING-WATCH {}: Fenster ersetzt ({} neu) — folge dem neuen",
                      provider_, fresh.size());
            known_.insert(fresh.begin(), fresh.end());
            watched_ = fresh;
            window_misses_ = 0;
            // Forces the count for the new set to be logged even if it equals the last one.
            last_windows_logged_.reset();
          } else if (++window_misses_ >= 3 && (mic_seen_ || ticks_ >= 18)) {
            // Takes three misses in a row. If the microphone was never seen, the end also waits
            // for tick 18, about 90 s after the start at 5 s a tick.
            return end("window");
          }
        }
      }
    } else if (auto all = real_window_ids(windows, owners_, false)) {
      // Until a set is chosen, a window missing from the baseline is taken as the meeting's.
      WindowSet fresh;
      for (auto id : *all)
        if (!baseline_.count(id)) fresh.insert(id);
      if (!fresh.empty()) {
        MLOG_INFO(kLog,
                  "MEETING-WATCH {}: Meeting-Fenster erkannt ({} neu) — beobachte auf Schließen",
                  provider_, fresh.size());
        known_.insert(fresh.begin(), fresh.end());
        watched_ = fresh;
      } else if (!all->empty() && ticks_ >= 6) {
        // From tick 6, about 30 s in, the meeting window is assumed to have been open before the
        // baseline was taken. Off-screen windows are used only if the on-screen listing fails.
        auto visible = real_window_ids(windows, owners_, true);
        WindowSet set = visible ? *visible : *all;
        known_.insert(set.begin(), set.end());
        MLOG_INFO(kLog,
                  "MEETING-WATCH {}: kein neues Fenster erkannt — beobachte alle {} "
                  "sichtbaren Fenster",
                  provider_, set.size());
        watched_ = std::move(set);
      }
    }
  }

  // Give up. The recording the watch was started for must not go on unwatched: when a call
  // takes the microphone now, the watch follows that one; otherwise no call was ever there and
  // its end is reported.
  if (!watched_ && !mic_seen_ && ticks_ >= kGiveUpTicks) {
    if (auto other = calls_capturing(*platform_->processes, own_pid_); other && !other->empty()) {
      const auto& [pid, key] = other->front();
      MLOG_INFO(kLog,
                "MEETING-WATCH {}: weder Fenster noch Call-Mikro gesehen — folge dem Call auf dem "
                "Mikrofon ({}, pid {})",
                provider_, key, pid);
      // The later end is reported under this new key. Owners and baseline belonged to the old
      // provider, so window watching is switched off, and mic_seen_ keeps this give-up branch from
      // being entered again.
      provider_ = key;
      owners_.clear();
      windows_watched_ = false;
      mic_seen_ = true;
      mic_misses_ = 0;
      last_mic_logged_.reset();
      return true;
    }
    MLOG_INFO(kLog, "MEETING-WATCH {}: weder Fenster noch Call-Mikro gesehen — Watch beendet",
              provider_);
    return end("unseen");
  }
  return true;
}

// Ends when the tick answers false or the clock's sleep does. An exception costs only that tick;
// the watch's counters survive and the next sleep follows.
void watch_task(Watch& watch, desktop::Clock& clock) {
  while (clock.sleep_for(std::chrono::seconds(5))) {
    try {
      if (!watch.tick()) return;
    } catch (const std::exception& e) {
      MLOG_WARN(kLog, "MEETING-WATCH: Prüfung fehlgeschlagen: {}", e.what());
    }
  }
}

std::uint64_t meeting_watch_start(const shell::AppHandle& app, MeetingWatchState& state,
                                  const std::string& provider,
                                  const std::optional<std::vector<std::int32_t>>& mic_pids) {
  auto platform = state.platform;
  auto owners = watch_window_owners(provider);
  std::optional<WindowSet> baseline;
  // Taken before the task exists, so windows that open from here on count as new.
  if (!owners.empty()) baseline = real_window_ids(*platform->windows, owners, false);
  const std::uint64_t gen = state.generation->fetch_add(1) + 1;
  // Two starts at once: the newer generation is the one that runs.
  for (auto r = state.running->load(); r < gen && !state.running->compare_exchange_weak(r, gen);) {
  }
  MLOG_INFO(kLog, "MEETING-WATCH start — provider={}, baseline: fenster={}", provider,
            baseline ? "Some(" + std::to_string(baseline->size()) + ")" : std::string("None"));
  const bool mic_seen = mic_pids && !mic_pids->empty();
  auto watch = std::make_shared<Watch>(
      platform, state.generation, gen, provider, mic_seen, std::move(owners), std::move(baseline),
      [app](const std::string& prov, const std::string& reason) {
        shell::Json payload{{"provider", prov}, {"reason", reason}};
        try {
          app.emit("meeting-app-quit", payload);
        } catch (...) {
          // a failed emit is ignored
        }
      },
      static_cast<std::int32_t>(::getpid()));
  // The task holds shared pointers rather than the state object, so the watch, platform and
  // counter outlive this call.
  app.spawn_task("meeting-watch", [watch, platform, running = state.running, gen] {
    watch_task(*watch, *platform->clock);
    // A newer watch may already run: only this watch's own mark is taken back.
    auto mine = gen;
    // With 5 stored, the exchange from 4 fails and the newer mark stays.
    running->compare_exchange_strong(mine, 0);
  });
  return gen;
}

// Does not wait for the task, yet meeting_watch_live answers false at once because the two
// counters now differ.
void meeting_watch_stop(MeetingWatchState& state) { state.generation->fetch_add(1); }

void meeting_watch_end(MeetingWatchState& state, std::uint64_t generation) {
  // A failed exchange overwrites its expected value, hence the local copy. Ending generation 3
  // moves the counter to 4 only if it is still 3.
  auto current = generation;
  state.generation->compare_exchange_strong(current, generation + 1);
}

bool meeting_watch_live(const MeetingWatchState& state) {
  const auto running = state.running->load();
  // Zero is excluded because both counters start at 0, which would otherwise look like a live
  // watch.
  return running != 0 && running == state.generation->load();
}

}  // namespace meeting_watch
