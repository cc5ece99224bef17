// The meeting-end watch: follows one running call every 5 s and emits "meeting-app-quit" when
// the call's microphone use has stopped or its meeting windows have closed. At most one watch
// is live: each start or stop bumps the shared generation, and a watch whose generation is no
// longer current ends silently.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/desktop.hpp"
#include "shell/app.hpp"

namespace meeting_watch {

// Shared state: the generation counter of the watches, the generation of the watch whose task
// still runs (0 for none), and the desktop backends the meeting subsystem works with (the
// program hands in the real ones, a test others; never null).
struct MeetingWatchState {
  explicit MeetingWatchState(std::shared_ptr<desktop::Platform> platform);

  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  std::shared_ptr<std::atomic<std::uint64_t>> running;
  std::shared_ptr<desktop::Platform> platform;
};

// Owner names (lower case) whose windows are watched for a provider; empty for providers
// followed by their microphone alone.
std::vector<std::string> watch_window_owners(const std::string& provider);

using WindowSet = std::set<std::int64_t>;

// The process ids of the provider that record from a microphone now, each with its identifier;
// none when the process list cannot be read.
std::optional<std::vector<std::pair<std::int32_t, std::string>>> provider_pids_capturing(
    desktop::ProcessSource& processes, const std::string& provider, std::int32_t own_pid);

// The processes of the watched call that record from a microphone: the provider's own and, for
// a provider with a client of its own, the browsers while a browser window shows its meeting;
// none when the process list cannot be read.
std::optional<std::vector<std::pair<std::int32_t, std::string>>> call_pids_capturing(
    desktop::Platform& platform, const std::string& provider, std::int32_t own_pid);

// Every call application or browser that records from a microphone now, with the provider key
// its watch follows ("browser" for a browser); none when the process list cannot be read.
std::optional<std::vector<std::pair<std::int32_t, std::string>>> calls_capturing(
    desktop::ProcessSource& processes, std::int32_t own_pid);

// Ticks (5 s each) after which a watch that has seen neither its call's microphone nor a window
// to watch stops looking for the call.
inline constexpr std::uint32_t kGiveUpTicks = 36;

// Numbers of the windows on layer 0, not (nearly) transparent, at least 400 x 250 where sizes
// are known, whose lower-cased owner is one of `owners`; none without a window list.
std::optional<WindowSet> real_window_ids(desktop::WindowSource& windows,
                                         const std::vector<std::string>& owners,
                                         bool on_screen_only);

// One watch. tick() runs one check and answers false once the watch has ended. A watch that
// gives up on its call reports the end with the reason "unseen", unless another call uses the
// microphone then: it follows that call instead.
class Watch {
 public:
  using Emit = std::function<void(const std::string& provider, const std::string& reason)>;
  Watch(std::shared_ptr<desktop::Platform> platform,
        std::shared_ptr<std::atomic<std::uint64_t>> generation, std::uint64_t my_generation,
        std::string provider, bool mic_seen, std::vector<std::string> owners,
        std::optional<WindowSet> baseline, Emit emit, std::int32_t own_pid);
  bool tick();
  std::uint32_t ticks() const { return ticks_; }

 private:
  bool current() const;
  bool end(const std::string& reason);

  std::shared_ptr<desktop::Platform> platform_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  std::uint64_t my_generation_;
  std::string provider_;
  std::vector<std::string> owners_;
  bool windows_watched_;
  WindowSet baseline_;
  WindowSet known_;
  std::optional<WindowSet> watched_;
  bool mic_seen_;
  std::uint32_t ticks_ = 0, window_misses_ = 0, mic_misses_ = 0;
  std::optional<std::size_t> last_windows_logged_, last_mic_logged_;
  Emit emit_;
  std::int32_t own_pid_;
};

// Starts a watch for the provider (the ids only mark the microphone as seen) and returns at
// once with its generation; it never fails.
std::uint64_t meeting_watch_start(const shell::AppHandle& app, MeetingWatchState& state,
                                  const std::string& provider,
                                  const std::optional<std::vector<std::int32_t>>& mic_pids);
// Ends any running watch at its next tick.
void meeting_watch_stop(MeetingWatchState& state);
// Ends the watch of that generation at its next tick, unless a newer one has replaced it.
void meeting_watch_end(MeetingWatchState& state, std::uint64_t generation);
// Whether the current watch still follows its call (it has neither ended nor been replaced).
bool meeting_watch_live(const MeetingWatchState& state);

// The watch's loop: sleeps 5 s before each tick, on the platform's clock.
void watch_task(Watch& watch, desktop::Clock& clock);

}  // namespace meeting_watch
