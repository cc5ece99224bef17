// The meeting rows of the command table, called as a page calls them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "meeting/meeting_rows.hpp"
#include "meeting/support.hpp"

namespace {

using shell::Json;

// Members are built in the order they are declared, and the rows need `watch` and `actions`, so
// `t` has to stay last. The monitor and the scheme are set in the constructor body, after all
// members exist and before SetUp starts the app.
class MeetingCommands : public ::testing::Test {
 protected:
  MeetingCommands() {
    rig.monitors->set(desktop::Monitor{0, 0, 1440, 900, 1});
    rig.urls->add_scheme("msteams");
  }
  // Calls go out in the name of the window "main". Commands without arguments still send an empty
  // object.
  shell::headless::Answer call(const std::string& command, Json args = Json::object()) {
    return t.invoke("main", command, std::move(args));
  }

  desktop::sim::Rig rig;
  std::shared_ptr<meeting_watch::MeetingWatchState> watch =
      std::make_shared<meeting_watch::MeetingWatchState>(
          rig.platform(std::make_shared<desktop::sim::InstantClock>()));
  std::shared_ptr<meeting_actions::MeetingActions> actions =
      std::make_shared<meeting_actions::MeetingActions>();
  shell::headless::TestApp t{[this](shell::Builder& b) {
    b.dispatcher(commands::dispatcher(meeting_rows::meeting_rows(watch, actions)));
  }};
  void SetUp() override { t.start(); }
  void TearDown() override { t.stop(); }
};

TEST_F(MeetingCommands, WatchStartAndStop) {
  EXPECT_TRUE(call("meeting_watch_start", {{"provider", "whatsapp"}}).ok);
  EXPECT_TRUE(call("meeting_watch_start", {{"provider", "zoom"}, {"micPids", {1, 2}}}).ok);
  auto missing = call("meeting_watch_start", {{"micPids", {1}}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("provider"), std::string::npos);
  EXPECT_FALSE(call("meeting_watch_start", {{"provider", "zoom"}, {"micPids", "x"}}).ok);
  // The two accepted starts each raised the generation by one; the start without a provider and
  // the one with text for `micPids` left it alone.
  EXPECT_EQ(watch->generation->load(), 2u);
  auto stop = call("meeting_watch_stop");
  EXPECT_TRUE(stop.ok);
  EXPECT_TRUE(stop.value.is_null());
  call("meeting_watch_stop");
  // Each stop raises the generation too, even the second one with no watch left to end: 2 + 1 + 1
  // = 4.
  EXPECT_EQ(watch->generation->load(), 4u);
}

TEST_F(MeetingCommands, ActionsAndSchemeProbe) {
  // The probe takes the scheme with its colon. A text that cannot be a scheme, such as "a b", is
  // answered with false.
  EXPECT_EQ(call("url_scheme_handled", {{"scheme", "msteams:"}}).value, true);
  EXPECT_EQ(call("url_scheme_handled", {{"scheme", "a b"}}).value, false);
  EXPECT_TRUE(call("meeting_action_push",
                   {{"payload", {{"action", "join"}, {"url", "https://teams.live.com/meet/1"}}}})
                  .ok);
  EXPECT_TRUE(call("meeting_action_push", {{"payload", {{"action", "dismiss"}}}}).ok);
  auto taken = call("meeting_actions_take");
  ASSERT_TRUE(taken.ok);
  ASSERT_EQ(taken.value.size(), 2u);
  // The join is marked because the constructor registered `msteams`, the client scheme for this
  // host. Taking also empties the queue, so the next take gives an empty array, not null.
  EXPECT_EQ(taken.value[0]["urlHandled"], true);
  EXPECT_EQ(call("meeting_actions_take").value, Json::array());
}

TEST_F(MeetingCommands, WindowsOpenResizeAndClose) {
  EXPECT_TRUE(call("meeting_toast_show", {{"payload", {{"kind", "done"}}}}).ok);
  ASSERT_TRUE(t.app.window("meeting-toast"));
  EXPECT_TRUE(call("meeting_toast_resize", {{"height", 900.0}}).ok);
  // The requested height of 900 is capped at 480. A height that is not a number fails the command.
  EXPECT_EQ(t.app.window("meeting-toast")->config().height, 480);
  EXPECT_FALSE(call("meeting_toast_resize", {{"height", "tall"}}).ok);
  EXPECT_TRUE(call("meeting_toast_close").ok);
  EXPECT_TRUE(call("recap_show", {{"payload", {{"docId", 3}}}}).ok);
  EXPECT_TRUE(call("vorbereiten_show", {{"payload", {{"event", {{"title", "A"}}}}}}).ok);
  EXPECT_TRUE(t.app.window("recap"));
  EXPECT_TRUE(t.app.window("vorbereiten"));
  EXPECT_TRUE(call("recap_close").ok);
  EXPECT_TRUE(call("vorbereiten_close").ok);
  EXPECT_FALSE(call("recap_show").ok);  // no payload
}

}  // namespace

// Links of every length pass through a linear check; an oversized one is not opened, and its
// action is queued marked so that the main window can say why; the process lives on.
TEST_F(MeetingCommands, HostileJoinLinks) {
  struct Case {
    std::string url;
    bool accepted;
  };
  // The first two rows enclose the length limit: 30 + 8000 = 8030 characters pass, 18 + 8192 =
  // 8210 are refused. The other rows are far longer and vary the character that repeats.
  const std::vector<Case> cases = {
      {"https://teams.microsoft.com/l/" + std::string(8000, 'a'), true},
      {"https://zoom.us/j/" + std::string(8 * 1024, '1'), false},
      {"https://" + std::string(30000, 'a'), false},
      {"msteams:" + std::string(30000, '/'), false},
      {"https://zoom.us/j/1?pwd=" + std::string(30000, '%'), false},
  };
  for (const auto& c : cases) {
    // A refused link does not fail the command; the page learns of it through the queued action.
    EXPECT_TRUE(
        call("meeting_action_push", {{"payload", {{"action", "join"}, {"url", c.url}}}}).ok);
  }
  auto taken = call("meeting_actions_take");
  ASSERT_TRUE(taken.ok);
  ASSERT_EQ(taken.value.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].url.size());
    const auto& a = taken.value[i];
    // A refused action loses its `url` and gets `urlRefused` instead; an accepted one keeps the
    // link and has no such mark.
    EXPECT_EQ(a.contains("url"), cases[i].accepted);
    EXPECT_EQ(a.value("urlRefused", false), !cases[i].accepted);
  }
  // One link of the five was accepted, so one address was opened.
  EXPECT_EQ(rig.urls->opened().size(), 1u);
  EXPECT_TRUE(call("meeting_action_push", {{"payload", {{"action", "dismiss"}}}}).ok);
}

namespace {

// An opener that takes its time, as a meeting client does that is slow to start, and notes the
// thread it was asked on.
struct SlowOpener : desktop::UrlHandler {
  bool scheme_handled(const std::string&) override { return false; }
  std::expected<void, std::string> open(const std::string&) override {
    // The id is stored before the sleep, so a waiting test can see it while the opening still
    // runs.
    thread = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return {};
  }
  // Written on the opening thread and read by the test, hence atomic. A default id means that
  // nothing has been opened since the last reset.
  std::atomic<std::thread::id> thread;
};

// Opening a join link may wait seconds for the meeting client: the windows keep answering.
TEST(MeetingCommandsThreads, JoinLinksAreOpenedOffTheMainThread) {
  desktop::sim::Rig rig;
  auto platform = rig.platform(std::make_shared<desktop::sim::InstantClock>());
  auto opener = std::make_shared<SlowOpener>();
  // The opener is swapped before the watch state and the rows are built from this platform, so
  // that they find the slow one.
  platform->urls = opener;
  auto watch = std::make_shared<meeting_watch::MeetingWatchState>(platform);
  auto actions = std::make_shared<meeting_actions::MeetingActions>();
  shell::headless::TestApp t{[&](shell::Builder& b) {
    b.dispatcher(commands::dispatcher(meeting_rows::meeting_rows(watch, actions)));
  }};
  t.start();
  std::thread::id main_thread;
  t.on_main([&] { main_thread = std::this_thread::get_id(); });

  auto push = t.invoke("main", "meeting_action_push",
                       {{"payload", {{"action", "join"}, {"url", "https://example.org/m/1"}}}});
  ASSERT_TRUE(push.ok);
  // The answer to the command comes after the opening, so the id can be read here without waiting.
  EXPECT_NE(opener->thread.load(), std::thread::id());
  EXPECT_NE(opener->thread.load(), main_thread);

  // The same for the fallback event of the prompt page, which arrives on the main thread.
  opener->thread = std::thread::id();
  meeting_actions::register_listener(t.app, actions, platform->urls);
  // Emitting from the main thread makes the check below meaningful: a listener that opened the
  // link directly would record the main thread's id.
  t.on_main([&] {
    t.app.emit("meeting-toast-action",
               Json{{"action", "join"}, {"url", "https://example.org/m/2"}});
  });
  ASSERT_TRUE(meeting_test::eventually([&] { return opener->thread.load() != std::thread::id(); }));
  EXPECT_NE(opener->thread.load(), main_thread);
  // The join pushed by command has not been taken yet, so two actions are due. Each take empties
  // the queue, so the polls add up what they got.
  std::size_t queued = 0;
  ASSERT_TRUE(meeting_test::eventually([&] { return (queued += actions->take().size()) == 2; }));
  t.stop();
}

}  // namespace
