// Shared helpers of the meeting tests: a headless app with the meeting states on scripted
// desktop backends, and a capture of one module's log lines.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "meeting/meeting_actions.hpp"
#include "meeting/meeting_detect.hpp"
#include "meeting/meeting_watch.hpp"
#include "platform/desktop/sim/sim.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

namespace meeting_test {

// The recording side as detection sees it, answered by the test.
struct FakeRecording final : meeting_detect::RecordingView {
  bool active() const override { return running; }
  std::optional<std::int64_t> recording_id() const override {
    return running ? std::optional(id) : std::nullopt;
  }
  meeting_detect::Json geraete() const override { return devices; }
  bool running = false;
  std::int64_t id = 1;
  meeting_detect::Json devices = nullptr;
};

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
  // No recording is ever running and no device is listed.
  std::shared_ptr<const meeting_detect::RecordingView> recording =
      std::make_shared<FakeRecording>();
  shell::headless::TestApp t;
};

using test_support::eventually;

// The lines one logger writes while this object lives.
struct LogCapture : test_support::LogCapture {
  explicit LogCapture(const std::string& target) : test_support::LogCapture({target}) {}
};

}  // namespace meeting_test
