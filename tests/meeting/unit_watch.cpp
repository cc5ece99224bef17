#include <gtest/gtest.h>

#include "meeting/meeting_watch.hpp"
#include "meeting/support.hpp"

using desktop::sim::Processes;
using desktop::sim::Windows;
using meeting_watch::Watch;
using meeting_watch::WindowSet;

namespace {

constexpr std::int32_t kOwnPid = 4242;

class WatchTest : public ::testing::Test {
 protected:
  std::unique_ptr<Watch> make(const std::string& provider, bool mic_pids_given) {
    auto owners = meeting_watch::watch_window_owners(provider);
    std::optional<WindowSet> baseline;
    if (!owners.empty()) baseline = meeting_watch::real_window_ids(*rig.windows, owners, false);
    auto gen = generation->fetch_add(1) + 1;
    return std::make_unique<Watch>(
        platform, generation, gen, provider, mic_pids_given, owners, baseline,
        [this](const std::string& p, const std::string& r) { emitted.emplace_back(p, r); },
        kOwnPid);
  }
  // Ticks until the watch ends (at most `limit`); answers the tick it ended at, 0 if not.
  static std::uint32_t run(Watch& w, std::uint32_t limit = 100) {
    for (std::uint32_t i = 0; i < limit; ++i)
      if (!w.tick()) return w.ticks();
    return 0;
  }

  desktop::sim::Rig rig;
  std::shared_ptr<desktop::Platform> platform = rig.platform();
  std::shared_ptr<std::atomic<std::uint64_t>> generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<std::pair<std::string, std::string>> emitted;
};

using Emitted = std::vector<std::pair<std::string, std::string>>;

TEST_F(WatchTest, MicEndsAtTheSecondTickWithoutCapture) {
  auto w = make("zoom", false);
  rig.processes->set({Processes::capturing(7, "us.zoom.xos")});
  EXPECT_TRUE(w->tick());
  EXPECT_TRUE(w->tick());
  rig.processes->set({});
  EXPECT_TRUE(w->tick());
  EXPECT_FALSE(w->tick());
  EXPECT_EQ(w->ticks(), 4u);
  EXPECT_EQ(emitted, (Emitted{{"zoom", "mic"}}));
}

TEST_F(WatchTest, GivenPidsMarkTheMicSeenAndAnyProcessOfTheProviderCounts) {
  // The provider stopped before the watch started: "mic" at the second tick.
  auto w = make("whatsapp", true);
  EXPECT_EQ(run(*w), 2u);
  EXPECT_EQ(emitted, (Emitted{{"whatsapp", "mic"}}));

  // Another process of the provider keeps the call alive; an unreadable list is no miss.
  emitted.clear();
  auto v = make("teams", true);
  rig.processes->set({Processes::capturing(99, "com.microsoft.teams2")});
  EXPECT_TRUE(v->tick());
  rig.processes->set_unreadable();
  EXPECT_TRUE(v->tick());
  EXPECT_TRUE(v->tick());
  rig.processes->set({});
  EXPECT_TRUE(v->tick());
  EXPECT_FALSE(v->tick());
  EXPECT_EQ(emitted, (Emitted{{"teams", "mic"}}));
}

TEST_F(WatchTest, BrowserWatchCountsEveryBrowser) {
  auto w = make("browser", false);
  rig.processes->set({Processes::capturing(3, "org.mozilla.firefox")});
  EXPECT_TRUE(w->tick());
  rig.processes->set({Processes::capturing(4, "us.zoom.xos")});  // not a browser
  EXPECT_TRUE(w->tick());
  EXPECT_FALSE(w->tick());
  EXPECT_EQ(emitted, (Emitted{{"browser", "mic"}}));
}

TEST_F(WatchTest, ProvidersWithoutWindowsEndOnlyByMicOrGiveUp) {
  rig.windows->set({Windows::window(1, "WhatsApp")});
  auto w = make("whatsapp", false);
  rig.windows->set({Windows::window(1, "WhatsApp"), Windows::window(2, "WhatsApp")});
  // The call never showed: the recording it was started for is not left running unwatched.
  EXPECT_EQ(run(*w), 36u);
  EXPECT_EQ(emitted, (Emitted{{"whatsapp", "unseen"}}));
  EXPECT_EQ(rig.windows->queries(), 0);  // no window is ever read
}

// A join without the provider's client opens the meeting in the browser: the browser on the
// microphone is the call while one of its windows shows that provider's meeting; a watch that
// finds no call of its own at the give-up follows the call that uses the microphone then.
TEST_F(WatchTest, TheCallIsFollowedWhereTheJoinOpenedIt) {
  struct Case {
    const char* name;
    const char* provider;
    const char* capturing;  // nullptr: nothing on the microphone
    const char* title;      // of a Chromium window
    std::uint32_t browser_from;
    Emitted end;
    std::uint32_t ended_at;
  };
  const Case cases[] = {
      {"teams in the browser",
       "teams",
       "com.google.Chrome",
       "Standup | Microsoft Teams",
       3,
       {{"teams", "mic"}},
       11},
      {"zoom in the browser",
       "zoom",
       "org.mozilla.firefox",
       "Zoom Meeting",
       3,
       {{"zoom", "mic"}},
       11},
      {"meet in the browser",
       "meet",
       "com.google.Chrome",
       "Standup - Google Meet",
       3,
       {{"meet", "mic"}},
       11},
      // Another tab on the microphone: not the call until the give-up, then followed.
      {"untitled tab", "teams", "com.google.Chrome", "Inbox - Mail", 3, {{"browser", "mic"}}, 40},
      {"teams window, zoom call",
       "zoom",
       "com.google.Chrome",
       "Microsoft Teams",
       3,
       {{"browser", "mic"}},
       40},
      {"nothing ever", "zoom", nullptr, "Zoom Meeting", 3, {{"zoom", "unseen"}}, 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emitted.clear();
    rig.processes->set({});
    rig.windows->set({Windows::window(9, "Chromium", c.title)});
    auto w = make(c.provider, false);
    for (std::uint32_t i = 1; i < c.browser_from; ++i) ASSERT_TRUE(w->tick());
    if (c.capturing) rig.processes->set({Processes::capturing(30, c.capturing)});
    // The browser call lasts until tick 10 (or, for the followed tab, tick 39).
    const std::uint32_t ends = c.end[0].first == "browser" ? 39 : 10;
    std::uint32_t at = 0;
    for (std::uint32_t i = c.browser_from; i <= 60 && !at; ++i) {
      if (i == ends) rig.processes->set({});
      if (!w->tick()) at = w->ticks();
    }
    EXPECT_EQ(at, c.ended_at);
    EXPECT_EQ(emitted, c.end);
  }
}

TEST_F(WatchTest, NewMeetingWindowClosingEndsWithWindowOnceMicWasSeen) {
  rig.windows->set({Windows::window(1, "zoom")});
  auto w = make("zoom", false);
  rig.windows->set({Windows::window(1, "zoom"), Windows::window(2, "zoom")});
  rig.processes->set({Processes::capturing(8, "us.zoom.xos")});
  EXPECT_TRUE(w->tick());  // microphone seen, window 2 watched
  rig.windows->set({Windows::window(1, "zoom")});
  rig.processes->set_unreadable();  // the microphone neither active nor missed
  EXPECT_TRUE(w->tick());
  EXPECT_TRUE(w->tick());
  EXPECT_FALSE(w->tick());
  EXPECT_EQ(emitted, (Emitted{{"zoom", "window"}}));
}

TEST_F(WatchTest, WithoutMicTheWindowEndWaitsForTick18) {
  rig.windows->set({Windows::window(1, "Microsoft Teams")});
  auto w = make("teams", false);
  // No new window: from tick 6 on all visible windows are watched.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(w->tick());
  rig.windows->set({});
  EXPECT_EQ(run(*w), 18u);
  EXPECT_EQ(emitted, (Emitted{{"teams", "window"}}));
}

TEST_F(WatchTest, ReplacedWindowIsFollowed) {
  auto w = make("teams", false);
  rig.windows->set({Windows::window(5, "msteams")});
  EXPECT_TRUE(w->tick());  // window 5 watched
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w->tick());
  rig.windows->set({Windows::window(6, "msteams")});  // the call moved to a new window
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(w->tick());
  EXPECT_TRUE(emitted.empty());
  rig.windows->set({});
  EXPECT_EQ(run(*w), 27u);  // 3 ticks without it
  EXPECT_EQ(emitted, (Emitted{{"teams", "window"}}));
}

TEST_F(WatchTest, UnavailableWindowListMeansNoWindowWatching) {
  rig.windows->set_unavailable();
  auto w = make("zoom", false);
  rig.windows->set({Windows::window(3, "zoom")});
  EXPECT_EQ(run(*w), 36u);
  EXPECT_EQ(emitted, (Emitted{{"zoom", "unseen"}}));
}

TEST_F(WatchTest, SupersededWatchEndsSilently) {
  auto first = make("zoom", true);
  auto second = make("zoom", true);
  EXPECT_FALSE(first->tick());
  EXPECT_EQ(first->ticks(), 0u);
  EXPECT_EQ(run(*second), 2u);
  EXPECT_EQ(emitted, (Emitted{{"zoom", "mic"}}));
}

// A process list that stops the watch while the tick is under way.
class StoppingProcesses : public desktop::ProcessSource {
 public:
  std::function<void()> during;
  std::optional<std::vector<desktop::ProcessObject>> process_objects() override {
    if (during) during();
    return std::vector<desktop::ProcessObject>{};
  }
};

TEST_F(WatchTest, StopDuringTheLastTickReportsNothing) {
  auto procs = std::make_shared<StoppingProcesses>();
  platform->processes = procs;
  auto w = make("zoom", true);
  EXPECT_TRUE(w->tick());
  procs->during = [this] { generation->fetch_add(1); };
  EXPECT_FALSE(w->tick());
  EXPECT_TRUE(emitted.empty());
}

TEST(RealWindowIds, FiltersLikeTheSystemList) {
  auto win = [](std::int64_t n, const char* owner) { return Windows::window(n, owner); };
  std::vector<desktop::WindowInfo> list;
  list.push_back(win(1, "Zoom Workplace"));  // counts (lower-cased)
  auto layer = win(2, "zoom");
  layer.layer = 3;
  list.push_back(layer);
  auto no_layer = win(3, "zoom");
  no_layer.layer.reset();
  list.push_back(no_layer);
  auto faint = win(4, "zoom");
  faint.alpha = 0.05;
  list.push_back(faint);
  auto narrow = win(5, "zoom");
  narrow.bounds->width = 399;
  list.push_back(narrow);
  auto flat = win(6, "zoom");
  flat.bounds->height = 249;
  list.push_back(flat);
  auto unsized = win(7, "zoom.us");
  unsized.bounds.reset();
  unsized.alpha.reset();
  list.push_back(unsized);  // counts
  auto nameless = win(8, "zoom");
  nameless.number.reset();
  list.push_back(nameless);
  list.push_back(win(9, "zoomy"));  // no exact owner
  list.push_back(win(10, "zoom"));  // counts
  auto hidden = win(11, "zoom");
  hidden.on_screen = false;
  list.push_back(hidden);  // counts only in the full list
  Windows w;
  w.set(list);
  auto owners = meeting_watch::watch_window_owners("zoom");
  EXPECT_EQ(meeting_watch::real_window_ids(w, owners, false), (WindowSet{1, 7, 10, 11}));
  EXPECT_EQ(meeting_watch::real_window_ids(w, owners, true), (WindowSet{1, 7, 10}));
  w.set_unavailable();
  EXPECT_FALSE(meeting_watch::real_window_ids(w, owners, true));
}

TEST(WatchCommands, StartsAndStopsBumpTheGenerationAndOnlyTheNewestEmits) {
  desktop::sim::Rig rig;
  meeting_test::MeetingApp m(rig.platform());
  auto& state = *m.watch;
  meeting_watch::meeting_watch_stop(state);
  meeting_watch::meeting_watch_stop(state);
  EXPECT_EQ(state.generation->load(), 2u);

  EXPECT_FALSE(meeting_watch::meeting_watch_live(state));
  EXPECT_EQ(
      meeting_watch::meeting_watch_start(m.t.app, state, "zoom", std::vector<std::int32_t>{1}), 3u);
  EXPECT_EQ(meeting_watch::meeting_watch_start(m.t.app, state, "zoom", std::nullopt), 4u);
  EXPECT_EQ(state.generation->load(), 4u);
  meeting_watch::meeting_watch_end(state, 3);  // the replaced watch: nothing changes
  EXPECT_TRUE(meeting_watch::meeting_watch_live(state));
  ASSERT_TRUE(rig.clock->wait_sleepers(2));
  rig.processes->set({Processes::capturing(50, "us.zoom.xos")});
  ASSERT_TRUE(rig.clock->step(std::chrono::seconds(5), 1));  // the first watch ends silently
  rig.processes->set({});
  ASSERT_TRUE(rig.clock->step(std::chrono::seconds(5), 1));
  ASSERT_TRUE(rig.clock->step(std::chrono::seconds(5), 0));
  auto main = m.t.window("main");
  ASSERT_TRUE(meeting_test::eventually([&] { return !main->events().empty(); }));
  ASSERT_EQ(main->events().size(), 1u);
  EXPECT_EQ(main->events()[0].event, "meeting-app-quit");
  EXPECT_EQ(main->events()[0].payload, (shell::Json{{"provider", "zoom"}, {"reason", "mic"}}));
  // A watch that has reported its end follows nothing any more.
  ASSERT_TRUE(meeting_test::eventually([&] { return !meeting_watch::meeting_watch_live(state); }));
  meeting_watch::meeting_watch_start(m.t.app, state, "zoom", std::nullopt);
  EXPECT_TRUE(meeting_watch::meeting_watch_live(state));
  meeting_watch::meeting_watch_stop(state);
  EXPECT_FALSE(meeting_watch::meeting_watch_live(state));
  rig.clock->shutdown();
}

}  // namespace
