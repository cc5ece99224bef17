#include <gtest/gtest.h>

#include "meeting/meeting_detect.hpp"
#include "meeting/meeting_toast.hpp"
#include "meeting/support.hpp"

using desktop::sim::Processes;
using desktop::sim::Windows;
using meeting_detect::Json;

namespace {

constexpr std::int32_t kOwnPid = 4242;

TEST(CallApps, ClassifiesIdentifiersByPrefix) {
  struct Case {
    const char* id;
    const char* provider;  // nullptr: no call application
    bool browser;
  };
  const Case cases[] = {
      {"com.microsoft.teams2", "teams", false},
      {"us.zoom.xos", "zoom", false},
      {"net.whatsapp.WhatsApp", "whatsapp", false},
      {"com.tinyspeck.slackmacgap", "slack", false},
      {"org.whispersystems.signal-desktop", "signal", false},
      {"ru.keepcoder.Telegram", "telegram", false},
      {"com.tdesktop.Telegram", "telegram", false},
      {"Cisco-Systems.Spark", "webex", false},
      {"US.ZOOM.xos", nullptr, false},  // case-sensitive
      {"com.apple.Safari", nullptr, true},
      {"com.apple.SafariTechnologyPreview", nullptr, false},  // Safari only exactly
      {"com.google.Chrome.canary", nullptr, true},
      {"org.mozilla.firefox", nullptr, true},
      {"company.thebrowser.Browser", nullptr, true},
      {"com.vivaldi.Vivaldi", nullptr, true},
      {"com.example.recorder", nullptr, false},
  };
  for (const auto& c : cases) {
    const auto* row = meeting_detect::call_app_for_bundle(c.id);
    if (c.provider) {
      ASSERT_NE(row, nullptr) << c.id;
      EXPECT_EQ(row->key, c.provider) << c.id;
    } else {
      EXPECT_EQ(row, nullptr) << c.id;
    }
    EXPECT_EQ(meeting_detect::is_browser_bundle(c.id), c.browser) << c.id;
  }
  auto telegram = meeting_detect::call_app_entry("telegram");
  ASSERT_TRUE(telegram);
  EXPECT_EQ(telegram->first, "Telegram");
  EXPECT_EQ(telegram->second.size(), 2u);
  EXPECT_FALSE(meeting_detect::call_app_entry("browser"));
}

TEST(CallApps, ProcessListSkipsOwnIdleAndUnreadableProcesses) {
  Processes procs;
  procs.set({
      {kOwnPid, true, "us.zoom.xos"},       // our own recording
      {11, false, "us.zoom.xos"},           // not recording
      {12, std::nullopt, "us.zoom.xos"},    // input state unreadable
      {std::nullopt, true, "us.zoom.xos"},  // pid unreadable
      {13, true, std::nullopt},             // identifier unreadable
      {14, true, "com.example.recorder"},   // neither call app nor browser
      {15, true, "com.google.Chrome"},
      {16, true, "us.zoom.xos"},
  });
  auto list = meeting_detect::capturing_meeting_procs(procs, kOwnPid);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].pid, 15);
  EXPECT_FALSE((*list)[0].provider);
  EXPECT_EQ((*list)[1].pid, 16);
  EXPECT_EQ((*list)[1].provider, "zoom");
  procs.set_unreadable();
  EXPECT_FALSE(meeting_detect::capturing_meeting_procs(procs, kOwnPid));
}

TEST(CallApps, BrowserTitlesNameMeetOrTeams) {
  struct Case {
    const char* owner;
    const char* title;
    std::optional<std::string> provider;
  };
  const Case cases[] = {
      {"Google-chrome", "Standup - Google Meet", "meet"},
      {"firefox", "Meet \xe2\x80\x93 abc-defg-hij", "meet"},
      {"Brave-browser", "meet - abc", "meet"},
      {"Vivaldi-stable", "https://meet.google.com/abc", "meet"},
      {"Microsoft-edge", "Chat | Microsoft Teams", "teams"},
      {"Chromium", "Weekly - Google Meet", "meet"},
      {"Slack", "Google Meet", std::nullopt},      // not a browser window
      {"firefox", "Meeting notes", std::nullopt},  // "meet" alone is no meeting
  };
  for (const auto& c : cases) {
    Windows w;
    w.set({Windows::window(1, c.owner, c.title)});
    EXPECT_EQ(meeting_detect::browser_call_provider(w), c.provider) << c.owner << " " << c.title;
  }
  Windows none;
  none.set_unavailable();
  EXPECT_FALSE(meeting_detect::browser_call_provider(none));
}

// The prompts shown and the watches started and ended, kept for the test to read.
struct RecordedEffects final : meeting_detect::Effects {
  void show_toast(Json p) override { toasts.push_back(std::move(p)); }
  std::uint64_t start_watch(const std::string& provider, std::vector<std::int32_t> pids) override {
    watches.emplace_back(provider, std::move(pids));
    live = true;
    return static_cast<std::uint64_t>(watches.size());
  }
  bool watch_live() override { return live; }
  void end_watch(std::uint64_t generation) override {
    ended.push_back(generation);
    live = false;
  }

  bool live = false;  // a watch follows a call
  std::vector<std::uint64_t> ended;
  std::vector<Json> toasts;
  std::vector<std::pair<std::string, std::vector<std::int32_t>>> watches;
};

class Detect : public ::testing::Test {
 protected:
  void SetUp() override {
    detector =
        std::make_unique<meeting_detect::Detector>(rig.platform(), recording, effects, kOwnPid);
  }
  // Polls n times; answers the poll numbers (1-based) after which a new prompt was shown.
  std::vector<int> polls(int n) {
    std::vector<int> at;
    for (int i = 1; i <= n; ++i) {
      auto before = effects->toasts.size();
      detector->poll();
      if (effects->toasts.size() > before) at.push_back(i);
    }
    return at;
  }

  desktop::sim::Rig rig;
  std::shared_ptr<meeting_test::FakeRecording> recording =
      std::make_shared<meeting_test::FakeRecording>();
  std::shared_ptr<RecordedEffects> effects = std::make_shared<RecordedEffects>();
  std::unique_ptr<meeting_detect::Detector> detector;
};

TEST_F(Detect, ThresholdsAndProviderFields) {
  struct Case {
    const char* name;
    const char* bundle;
    std::optional<std::pair<const char*, const char*>> window;  // owner, title
    int prompt_at;
    const char* provider;
    const char* provider_name;
    const char* watch_provider;
  };
  const Case cases[] = {
      {"call app", "us.zoom.xos", std::nullopt, 2, "zoom", "Zoom", "zoom"},
      {"second prefix", "com.tdesktop.Telegram", std::nullopt, 2, "telegram", "Telegram",
       "telegram"},
      {"browser meet", "com.google.Chrome", std::pair{"Google-chrome", "Daily - Google Meet"}, 2,
       "meet", "Google Meet", "browser"},
      {"browser teams", "org.mozilla.firefox", std::pair{"firefox", "Microsoft Teams"}, 2, "teams",
       "Microsoft Teams", "browser"},
      {"browser untitled", "com.brave.Browser", std::pair{"Brave-browser", "Inbox"}, 4, "browser",
       "Browser", "browser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    effects->toasts.clear();
    rig.processes->set({Processes::capturing(100, c.bundle)});
    if (c.window)
      rig.windows->set({Windows::window(1, c.window->first, c.window->second)});
    else
      rig.windows->set({});
    EXPECT_EQ(polls(6), std::vector<int>{c.prompt_at});
    ASSERT_EQ(effects->toasts.size(), 1u);
    EXPECT_EQ(effects->toasts[0]["provider"], c.provider);
    EXPECT_EQ(effects->toasts[0]["providerName"], c.provider_name);
    EXPECT_EQ(effects->toasts[0]["watchProvider"], c.watch_provider);
  }
}

TEST_F(Detect, PayloadHasExactlyTheDetectedKeys) {
  rig.processes->set({Processes::capturing(77, "com.microsoft.teams2")});
  polls(2);
  ASSERT_EQ(effects->toasts.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = effects->toasts[0].begin(); it != effects->toasts[0].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "provider", "providerName", "watchProvider",
                                            "micPids", "title", "geraete"}));
  EXPECT_EQ(effects->toasts[0]["kind"], "detected");
  EXPECT_EQ(effects->toasts[0]["micPids"], Json::array({77}));
  EXPECT_EQ(effects->toasts[0]["title"], "");
  EXPECT_TRUE(effects->toasts[0]["geraete"].is_null());
}

TEST_F(Detect, OnePollOrAGapResetsTheCount) {
  const auto zoom = Processes::capturing(5, "us.zoom.xos");
  rig.processes->set({zoom});
  EXPECT_TRUE(polls(1).empty());
  rig.processes->set({});
  EXPECT_TRUE(polls(1).empty());  // the gap
  rig.processes->set({zoom});
  EXPECT_TRUE(polls(1).empty());  // counted from 1 again
  EXPECT_EQ(polls(1), std::vector<int>{1});
  EXPECT_TRUE(polls(5).empty());  // handled while it keeps capturing
  rig.processes->set({});
  polls(1);
  rig.processes->set({zoom});
  EXPECT_EQ(polls(2), std::vector<int>{2});  // a new call of the same process
  EXPECT_EQ(effects->toasts.size(), 2u);
}

TEST_F(Detect, UnreadableListKeepsTheCounters) {
  rig.processes->set({Processes::capturing(5, "us.zoom.xos")});
  polls(1);
  rig.processes->set_unreadable();
  EXPECT_TRUE(polls(3).empty());
  rig.processes->set({Processes::capturing(5, "us.zoom.xos")});
  EXPECT_EQ(polls(1), std::vector<int>{1});
}

TEST_F(Detect, TwoProcessesGiveTwoPromptsAndOwnProcessNone) {
  rig.processes->set({Processes::capturing(kOwnPid, "us.zoom.xos"),
                      Processes::capturing(21, "us.zoom.xos"),
                      Processes::capturing(22, "us.zoom.xos")});
  polls(3);
  ASSERT_EQ(effects->toasts.size(), 2u);
  EXPECT_EQ(effects->toasts[0]["micPids"], Json::array({21}));
  EXPECT_EQ(effects->toasts[1]["micPids"], Json::array({22}));
}

TEST_F(Detect, RunningRecordingStartsAWatchInsteadOfAPrompt) {
  recording->running = true;
  rig.processes->set({Processes::capturing(32, "com.google.Chrome")});
  rig.windows->set({Windows::window(1, "Google-chrome", "x - Google Meet")});
  polls(4);
  EXPECT_TRUE(effects->toasts.empty());
  ASSERT_EQ(effects->watches.size(), 1u);
  EXPECT_EQ(effects->watches[0].first, "browser");  // the watch follows the browser, not "meet"
  EXPECT_EQ(effects->watches[0].second, std::vector<std::int32_t>{32});
}

TEST_F(Detect, AnotherMicrophoneUserKeepsTheRecordedCallsWatch) {
  // The recording follows its call (the prompt started its watch); a chat app then uses the
  // microphone for a while and stops.
  recording->running = true;
  effects->live = true;
  const auto call = Processes::capturing(51, "us.zoom.xos");
  rig.processes->set({call, Processes::capturing(52, "com.tinyspeck.slackmacgap")});
  polls(4);
  rig.processes->set({call});
  polls(3);
  EXPECT_TRUE(effects->watches.empty());
  EXPECT_TRUE(effects->ended.empty());
  EXPECT_TRUE(effects->toasts.empty());

  // The recording ends while a second call goes on: that call is offered now.
  const auto next = Processes::capturing(54, "com.microsoft.teams2");
  rig.processes->set({call, next});
  polls(2);
  EXPECT_TRUE(effects->toasts.empty());
  recording->running = false;
  effects->live = false;
  // Offered once no next recording took over.
  EXPECT_EQ(polls(6), std::vector<int>{meeting_detect::Detector::kHandOverPolls});
  ASSERT_EQ(effects->toasts.size(), 2u);  // both began during the recording here
  EXPECT_EQ(effects->toasts[0]["micPids"], Json::array({51}));
  EXPECT_EQ(effects->toasts[1]["micPids"], Json::array({54}));
  effects->toasts.clear();
  recording->running = true;

  // A recording without a watch gets one for the first call seen, and only that one.
  effects->live = false;
  rig.processes->set({});
  polls(1);
  rig.processes->set({call});
  polls(2);
  rig.processes->set({call, Processes::capturing(53, "com.hnc.Discord")});
  polls(3);
  ASSERT_EQ(effects->watches.size(), 1u);
  EXPECT_EQ(effects->watches[0].first, "zoom");

  // The recording ends: the watch this loop started ends with it, once.
  recording->running = false;
  polls(2);
  EXPECT_EQ(effects->ended, std::vector<std::uint64_t>{1});
}

// "Stop and start the next": the recording ends and the next one starts a moment later. The call
// that goes on is the next recording's, never offered in the gap nor after it; a call that is
// not taken over is offered once the next recording had time to start.
TEST_F(Detect, NoCallIsOfferedWhileTheRecordingIsHandedToTheNext) {
  struct Case {
    const char* name;
    int gap;  // polls without a recording; -1: no next recording starts
    std::vector<int> offered;
  };
  const Case cases[] = {
      {"next starts between two polls", 0, {}},
      {"next starts after one poll", 1, {}},
      {"next starts after four polls", 4, {}},
      {"no next recording", -1, {static_cast<int>(meeting_detect::Detector::kHandOverPolls)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    effects->toasts.clear();
    recording->running = true;
    effects->live = true;
    const auto zoom = Processes::capturing(61, "us.zoom.xos");
    const auto teams = Processes::capturing(62, "com.microsoft.teams2");
    rig.processes->set({zoom, teams});
    polls(3);
    rig.processes->set({teams});  // the recorded call ended; its recording stops
    recording->running = false;
    effects->live = false;
    std::vector<int> offered;
    if (c.gap < 0) {
      offered = polls(8);
    } else {
      offered = polls(c.gap);
      recording->running = true;  // the next recording, with its own watch
      ++recording->id;
      effects->live = true;
      for (int i : polls(6)) offered.push_back(c.gap + i);
      // The user ends it while the call goes on: the call was recorded, not offered again.
      recording->running = false;
      effects->live = false;
      for (int i : polls(8)) offered.push_back(c.gap + 6 + i);
    }
    EXPECT_EQ(offered, c.offered);
    EXPECT_TRUE(effects->watches.empty());
  }
  // A call that begins in the gap waits as well, and is offered when no recording took over.
  SetUp();
  effects->toasts.clear();
  recording->running = true;
  polls(1);
  recording->running = false;
  rig.processes->set({Processes::capturing(63, "net.whatsapp.WhatsApp")});
  EXPECT_EQ(polls(8), std::vector<int>{static_cast<int>(meeting_detect::Detector::kHandOverPolls)});
}

TEST_F(Detect, ScreenAccessIsRequestedOncePerRun) {
  rig.windows->set_unavailable();
  rig.processes->set({Processes::capturing(41, "com.google.Chrome")});
  polls(4);
  rig.processes->set({Processes::capturing(42, "org.mozilla.firefox")});
  polls(4);
  EXPECT_EQ(effects->toasts.size(), 2u);
  EXPECT_EQ(rig.screen_access->requests(), 1);
  EXPECT_TRUE(detector->screen_access_asked());
}

TEST(DetectLoop, PromptWindowOpensInVirtualTime) {
  desktop::sim::Rig rig;
  meeting_test::MeetingApp m(rig.platform());
  rig.processes->set({Processes::capturing(901, "us.zoom.xos")});
  meeting_detect::spawn(m.t.app, rig.platform(), m.recording,
                        meeting_detect::default_effects(m.t.app, m.watch), kOwnPid);
  ASSERT_TRUE(rig.clock->wait_sleepers(1));
  ASSERT_TRUE(rig.clock->step(std::chrono::seconds(2), 1));  // poll 1
  EXPECT_FALSE(m.t.app.window("meeting-toast"));
  ASSERT_TRUE(rig.clock->step(std::chrono::seconds(2), 1));  // poll 2: the prompt
  ASSERT_TRUE(meeting_test::eventually([&] { return m.t.app.window("meeting-toast") != nullptr; }));
  auto w = m.t.app.window("meeting-toast");
  auto p = w->url().substr(w->url().find("?p=") + 3);
  auto payload = meeting_toast::decode_payload(p);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["provider"], "zoom");
  EXPECT_EQ(rig.processes->queries(), 2);
  rig.clock->shutdown();
}

TEST(DetectLoop, DefaultEffectsWorkOnTheStateTheyAreHanded) {
  desktop::sim::Rig rig;
  meeting_test::MeetingApp m(rig.platform());
  auto effects = meeting_detect::default_effects(m.t.app, m.watch);
  EXPECT_EQ(effects->start_watch("zoom", {77}), 1u);
  EXPECT_EQ(m.watch->generation->load(), 1u);  // the watch of the state handed in was started
  EXPECT_TRUE(effects->watch_live());
  effects->end_watch(1);
  EXPECT_FALSE(effects->watch_live());
  ASSERT_TRUE(rig.clock->wait_sleepers(1));
  rig.clock->shutdown();
}

}  // namespace
