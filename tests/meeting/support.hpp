// Shared helpers of the meeting tests: a headless app with the meeting states on scripted
// desktop backends, and a capture of one module's log lines.
#pragma once

#include "core/log.hpp"
#include "meeting/meeting_actions.hpp"
#include "meeting/meeting_watch.hpp"
#include "platform/desktop/sim/sim.hpp"
#include "recording/recording_state.hpp"
#include "support/test_app.hpp"

#include "support/eventually.hpp"
#include "support/log_capture.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace meeting_test {

struct MeetingApp {
  explicit MeetingApp(std::shared_ptr<desktop::Platform> platform)
      : watch(std::make_shared<meeting_watch::MeetingWatchState>(std::move(platform))) {
    t.start();
  }
  ~MeetingApp() { t.stop(); }
  desktop::Platform& platform() const { return *watch->platform; }

  std::shared_ptr<meeting_watch::MeetingWatchState> watch;
  std::shared_ptr<meeting_actions::MeetingActions> actions =
      std::make_shared<meeting_actions::MeetingActions>();
  // No engine: no recording is ever running.
  std::shared_ptr<recording_state::RecordingState> recording =
      std::make_shared<recording_state::RecordingState>(nullptr);
  shell::headless::TestApp t;
};

using test_support::eventually;

// The lines one logger writes while this object lives.
struct LogCapture : test_support::LogCapture {
  explicit LogCapture(const std::string& target) : test_support::LogCapture({target}) {}
};

}  // namespace meeting_test
