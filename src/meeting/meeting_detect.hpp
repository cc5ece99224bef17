// The call detection loop: every 2 s it asks which processes record from a microphone, keeps
// call applications and browsers, and once such a process has captured in consecutive polls
// offers a recording in the meeting prompt, or, while a recording runs without a watch, starts a
// meeting-end watch for that call. The recorded call's watch stays for the recording's life:
// other applications that use the microphone meanwhile neither replace nor end it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/meeting_watch.hpp"
#include "platform/desktop/desktop.hpp"
#include "shell/app.hpp"

namespace meeting_detect {

// Payloads keep the key order in which they are built.
using Json = nlohmann::ordered_json;

struct CallApp {
  std::string_view key;
  std::string_view name;
  std::vector<std::string_view> prefixes;
};

// The call applications, in the order in which identifiers are matched.
const std::vector<CallApp>& call_apps();

// The row whose prefix starts the identifier (first row wins); none for other identifiers.
const CallApp* call_app_for_bundle(std::string_view bundle_id);
// (display name, prefixes) of the row with that key.
std::optional<std::pair<std::string, std::vector<std::string>>> call_app_entry(
    std::string_view key);
bool is_browser_bundle(std::string_view bundle_id);

// The web host name the Meet service uses (also tested in window titles).
inline constexpr std::string_view kMeetHost = "meet.google.com";

// One process recording from a microphone: its id and identifier.
struct InputProcess {
  std::int32_t pid;
  std::string bundle_id;
};
// Processes other than our own that record from a microphone and have an identifier, in list
// order; none when the list cannot be read.
std::optional<std::vector<InputProcess>> input_processes(desktop::ProcessSource& processes,
                                                         std::int32_t own_pid);

struct CapturingProc {
  std::int32_t pid;
  std::optional<std::string> provider;  // none for a browser
};
std::optional<std::vector<CapturingProc>> capturing_meeting_procs(desktop::ProcessSource& processes,
                                                                  std::int32_t own_pid);

// "meet" or "teams" from a browser window title; none when no window names a meeting.
std::optional<std::string> browser_call_provider(desktop::WindowSource& windows);
// Whether a browser window shows a meeting of that provider ("meet", "teams" or "zoom"): where a
// join without the provider's client opened it.
bool browser_shows_meeting(desktop::WindowSource& windows, std::string_view provider);

// The payload of a "detected" prompt.
Json detected_payload(std::int32_t pid, const std::string& provider,
                      const std::string& watch_provider, Json geraete);

// What detection needs to know of the recording side. The program answers it from its recording
// state (app/); meeting uses nothing of recording itself.
class RecordingView {
 public:
  virtual ~RecordingView() = default;
  // Whether a recording is running or paused.
  virtual bool active() const = 0;
  // Which recording runs (its start, in milliseconds since the epoch); none when none runs. Tells
  // a recording that followed another between two polls from the one that ran before.
  virtual std::optional<std::int64_t> recording_id() const = 0;
  // The device block of the prompt, or null when no device is listed.
  virtual Json geraete() const = 0;
};

// What one poll does outside itself: it shows the prompt and starts and ends meeting-end watches.
// The loop's default effects call the real modules.
class Effects {
 public:
  virtual ~Effects() = default;
  virtual void show_toast(Json payload) = 0;  // must not wait for the window
  // Answers the started watch's generation.
  virtual std::uint64_t start_watch(const std::string& provider,
                                    std::vector<std::int32_t> pids) = 0;
  // Whether a watch follows a call now (the one the recording was started for, or one this
  // loop started during the recording).
  virtual bool watch_live() = 0;
  // Ends the watch of that generation unless a newer one replaced it.
  virtual void end_watch(std::uint64_t generation) = 0;
};

// The state of the loop and one poll of it.
class Detector {
 public:
  // Polls (2 s each) after a recording's end in which no call is offered: the time the next
  // recording needs to start when the user ends one and starts the next.
  static constexpr std::uint32_t kHandOverPolls = 5;
  // Without a recording view no recording ever runs and the prompt lists no devices.
  Detector(std::shared_ptr<desktop::Platform> platform,
           std::shared_ptr<const RecordingView> recording, std::shared_ptr<Effects> effects,
           std::int32_t own_pid);
  void poll();
  bool screen_access_asked() const { return screen_access_asked_.load(); }

 private:
  std::shared_ptr<desktop::Platform> platform_;
  std::shared_ptr<const RecordingView> recording_;
  std::shared_ptr<Effects> effects_;
  std::int32_t own_pid_;
  std::map<std::int32_t, std::uint32_t> counters_;
  std::set<std::int32_t> handled_;
  // The watch this loop started for the running recording; it ends with the recording.
  std::optional<std::uint64_t> recording_watch_;
  // Calls left alone because a recording of another call ran: offered once it has ended and no
  // next recording took over.
  std::set<std::int32_t> left_alone_;
  // Polls since a recording last ran (counting up to kHandOverPolls; a loop that never saw one
  // starts there), and the calls held back meanwhile.
  std::uint32_t polls_without_recording_ = kHandOverPolls;
  std::set<std::int32_t> held_;
  // The recording beside which the calls in left_alone_ were left alone.
  std::optional<std::int64_t> left_alone_beside_;
  std::atomic<bool> screen_access_asked_{false};
};

// The effects on the prompt (on the watch state's platform) and the meeting-end watch of that
// state. They keep the state for as long as they live.
std::shared_ptr<Effects> default_effects(const shell::AppHandle& app,
                                         std::shared_ptr<meeting_watch::MeetingWatchState> watch);

// Starts the loop for the life of the process, on the watch state's platform, with the default
// effects.
void start_loop(const shell::AppHandle& app, std::shared_ptr<const RecordingView> recording,
                std::shared_ptr<meeting_watch::MeetingWatchState> watch);
// The loop with given backends and effects; it ends when the clock is shut down.
void spawn(const shell::AppHandle& app, std::shared_ptr<desktop::Platform> platform,
           std::shared_ptr<const RecordingView> recording, std::shared_ptr<Effects> effects,
           std::int32_t own_pid);

// Polls every 2 s (the first 2 s after the start) until the clock stops.
void detect_loop(Detector& detector, desktop::Clock& clock);

}  // namespace meeting_detect
