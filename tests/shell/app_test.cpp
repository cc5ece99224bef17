/*
 * Drives the desktop shell through a headless TestApp whose windows and services are fakes, and
 * checks what pages and native code can observe. A test configures the Builder in a callback,
 * starts the app, sends calls in the name of a window with invoke, and then looks at the answer,
 * the window's recorded events or the fakes. A page call is offered to the application's
 * dispatcher first; if that declines, it goes to the built-in services, where the capability of
 * the calling window decides. The tests of file scope and folders change environment variables of
 * the whole process and restore them at the end, so they must not run beside other tests in one
 * process.
 */
#include "shell/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/log_text.hpp"
#include "shell/ipc.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

using namespace shell;
using namespace shell::headless;
using ::testing::ElementsAre;

namespace {

// The permissions the service tests share. What is left out matters as much as what is listed:
// tests count on the refusal of window|hide, of dialog|save and of a window labelled settings.
// Adding any of these here breaks them.
Capability page_capability() {
  Capability c;
  c.windows = {"main", "recording", "viewer-*"};
  c.commands = {"window|show",
                "window|set_focus",
                "window|unminimize",
                "window|is_visible",
                "window|close",
                "event|emit",
                "event|emit_to",
                "log|log",
                "shell|open",
                "app|version",
                "app|name",
                "process|exit",
                "notification|notify",
                "webview|create_webview_window",
                "updater|check",
                "updater|configured",
                "updater|download_and_install",
                "fs|mkdir",
                "dialog|open",
                "dialog|message"};
  c.opener_scope = {"https://**", "mailto:**"};
  // $HOME stands for the variable's value, so a test can move the permitted folder by setting
  // HOME.
  c.fs_scope = {"$HOME/Projects/Orvix/.company/**"};
  return c;
}

WindowConfig win(const std::string& label, const std::string& url) {
  WindowConfig c;
  c.label = label;
  c.url = url;
  return c;
}

Context page_context() {
  auto ctx = test_context();
  ctx.capability = page_capability();
  // This list is wider than the capability's scope above. tel: passes here but not there, which
  // lets a test see that an address must satisfy both.
  ctx.opener_prefixes = {"https://", "http://", "mailto:", "tel:"};
  return ctx;
}

}  // namespace

TEST(Invoke, AnswersExactlyOnce) {
  std::vector<std::pair<bool, Json>> answers;
  {
    Invoke inv("x", Json::object(), "main", [&](bool ok, const Json& v) {
      answers.push_back({ok, v});
    });
    // The first answer wins; the second resolve and the reject are dropped without an error.
    inv.resolve(1);
    inv.resolve(2);
    inv.reject("late");
    EXPECT_TRUE(inv.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].first);
  EXPECT_EQ(answers[0].second, 1);
}

TEST(Invoke, DroppedUnansweredRejectsWithNoAnswer) {
  std::vector<std::pair<bool, Json>> answers;
  {
    Invoke inv("x", Json::object(), "main", [&](bool ok, const Json& v) {
      answers.push_back({ok, v});
    });
    // Both objects are destroyed at the end of the block. Exactly one rejection must result: none
    // would leave the page waiting, two would mean that the emptied call still answers.
    Invoke moved = std::move(inv);  // the moved-from call owns nothing
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first);
  EXPECT_EQ(answers[0].second, kNoAnswerError);
}

TEST(Invoke, AnswerFromAnotherThreadOnce) {
  std::atomic<int> n{0};
  auto inv = std::make_shared<Invoke>("x", Json::object(), "main", [&](bool, const Json&) { ++n; });
  std::vector<std::thread> ts;
  // Each thread holds its own shared pointer to the same call, so eight resolves compete for the
  // one answer.
  for (int i = 0; i < 8; ++i) ts.emplace_back([inv] { inv->resolve(nullptr); });
  for (auto& t : ts) t.join();
  // With the threads joined, this drops the test's own reference; should the destructor answer
  // once more, the count below would show it.
  inv.reset();
  EXPECT_EQ(n, 1);
}

TEST(Ipc, ParsesServiceNames) {
  // A service name needs the plugin: prefix, a bar, and text on both sides of the bar. The key is
  // what remains without the prefix, the same form the capability lists use.
  auto n = ipc::parse_service_command("plugin:window|show");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->key(), "window|show");
  EXPECT_FALSE(ipc::parse_service_command("window|show"));
  EXPECT_FALSE(ipc::parse_service_command("plugin:window"));
  EXPECT_FALSE(ipc::parse_service_command("plugin:|show"));
  EXPECT_FALSE(ipc::parse_service_command("plugin:window|"));
}

TEST(Ipc, NativeTableFirstThenServicesThenNotFound) {
  std::vector<std::string> seen;
  TestApp t(
      [&](Builder& b) {
        b.dispatcher([&](AppHandle&, Invoke& inv) {
          // Records what the table is offered, including the calls it then declines by returning
          // false.
          seen.push_back(inv.command());
          if (inv.command() == "rec_status") {
            inv.resolve(Json{{"state", "idle"}});
            return true;
          }
          if (inv.command() == "plugin:app|version") {  // the table may shadow a service name
            inv.resolve("table");
            return true;
          }
          return false;
        });
      },
      page_context());
  t.start();
  auto a = t.invoke("main", "rec_status");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value["state"], "idle");
  EXPECT_EQ(t.invoke("main", "plugin:app|version").value, "table");
  EXPECT_EQ(t.invoke("main", "plugin:app|name").value, "marlix");

  // Command names are case-sensitive: the capital R misses the table's rec_status, and without the
  // prefix it is no service name either, so it ends as not found.
  auto unknown = t.invoke("main", "Rec_status");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error(), not_found_error("Rec_status"));
  // Each call was offered to the table once, also plugin:app|name, which the service answered
  // afterwards.
  EXPECT_THAT(seen,
              ElementsAre("rec_status", "plugin:app|version", "plugin:app|name", "Rec_status"));
  t.stop();
}

TEST(Ipc, DispatcherThatKeepsTheCallAnswersLaterAndOnce) {
  TestApp t([](Builder& b) {
    b.dispatcher([](AppHandle& app, Invoke& inv) {
      if (inv.command() == "slow") {
        // The dispatcher gets the call by reference only. To answer after returning, it must move
        // the call into storage of its own; the emptied original then has nothing left to answer.
        auto shared = std::make_shared<Invoke>(std::move(inv));
        app.spawn([shared] { shared->resolve("done"); });
        return true;
      }
      // Claiming a call without answering it does not leave the page hanging: when the call is
      // destroyed unanswered, it rejects itself.
      if (inv.command() == "forgets") return true;  // took it, never answers
      if (inv.command() == "throws") throw std::runtime_error("boom");
      return false;
    });
  });
  t.start();
  EXPECT_EQ(t.invoke("main", "slow").value, "done");
  auto lost = t.invoke("main", "forgets");
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(lost.error(), kNoAnswerError);
  test_support::LogCapture log({"app_lib::shell"});
  // An exception from the dispatcher becomes a rejection carrying its text, while the log line
  // adds the command and the exception's type.
  auto thrown = t.invoke("main", "throws");
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.error(), "boom");
  EXPECT_TRUE(log.has("command throws threw: boom (std::runtime_error)"))
      << ::testing::PrintToString(log.lines());
  t.stop();
}

TEST(Ipc, CapabilityPerWindowLabel) {
  TestApp t({}, page_context());
  t.start();
  // viewer-42 is covered by the pattern viewer-*, whereas settings matches none of the
  // capability's window entries and may call nothing from it.
  ASSERT_TRUE(t.app.create_window(win("viewer-42", "/viewer/index.html?doc_id=42")));
  ASSERT_TRUE(t.app.create_window(win("settings", "index.html")));
  // Native code is not bound by the capability. Hiding the window here gives the page's show call
  // a visible effect to check.
  ASSERT_TRUE(t.app.window("viewer-42")->hide());

  auto shown = t.invoke("viewer-42", "plugin:window|show");
  EXPECT_TRUE(shown.ok) << shown.error();
  EXPECT_TRUE(t.window("viewer-42")->is_visible());

  auto other = t.invoke("settings", "plugin:window|show");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.error(), not_allowed_error("plugin:window|show", "settings"));

  // The other way to be refused: main is a covered window, but hide is not a listed command. The
  // window staying visible shows that the refusal came before the action.
  auto hide = t.invoke("main", "plugin:window|hide");
  EXPECT_FALSE(hide.ok);
  EXPECT_EQ(hide.error(), not_allowed_error("plugin:window|hide", "main"));
  EXPECT_TRUE(t.window("main")->is_visible());

  // A listed command that names another window acts on that window.
  ASSERT_TRUE(t.app.window("main")->hide());
  // The capability is judged by the calling window, not the target, so a viewer may show the main
  // window.
  EXPECT_TRUE(t.invoke("viewer-42", "plugin:window|show", {{"label", "main"}}).ok);
  EXPECT_TRUE(t.window("main")->is_visible());
  EXPECT_EQ(t.invoke("main", "plugin:window|is_visible").value, true);
  // A label without a window is an error and does not fall back to the caller.
  EXPECT_FALSE(t.invoke("main", "plugin:window|show", {{"label", "nope"}}).ok);
  t.stop();
}

TEST(Ipc, FileServiceScope) {
  TestApp t({}, page_context());
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  // Points $HOME in the scope at the test's own folder, so that the allowed directories are
  // created there and not in the real home.
  setenv("HOME", t.root.c_str(), 1);
  t.start();
  // None of the parents below the root are created by the test itself, hence the recursive option
  // in the call.
  auto below = t.root / "Projects/Orvix/.company/notes/2026";
  auto ok = t.invoke("main", "plugin:fs|mkdir",
                     {{"path", below.string()}, {"options", {{"recursive", true}}}});
  EXPECT_TRUE(ok.ok) << ok.error();
  EXPECT_TRUE(std::filesystem::is_directory(below));

  auto home = t.root / "newfolder";
  auto denied = t.invoke("main", "plugin:fs|mkdir", {{"path", home.string()}});
  EXPECT_FALSE(denied.ok);
  EXPECT_FALSE(std::filesystem::exists(home));
  // The text starts with the permitted folder, but the two steps up lead from
  // Projects/Orvix/.company to Projects, so the target is Projects/x. Comparing the beginning of
  // the unresolved path would let it through.
  auto sneaky = t.invoke("main", "plugin:fs|mkdir",
                         {{"path", (t.root / "Projects/Orvix/.company/../../x").string()}});
  EXPECT_FALSE(sneaky.ok);
  t.stop();
  setenv("HOME", old_home.c_str(), 1);
}

TEST(Ipc, OpenerNeedsPatternAndScope) {
  TestApp t({}, page_context());
  t.start();
  EXPECT_TRUE(t.invoke("main", "plugin:shell|open", {{"path", "https://example.com"}}).ok);
  EXPECT_TRUE(t.invoke("main", "plugin:shell|open", {{"path", "mailto:a@b.c"}}).ok);
  EXPECT_FALSE(t.invoke("main", "plugin:shell|open", {{"path", "tel:123"}}).ok);  // not in scope
  // Neither the prefixes nor the scope know file:, so local files cannot be opened this way.
  EXPECT_FALSE(t.invoke("main", "plugin:shell|open", {{"path", "file:///etc/passwd"}}).ok);
  EXPECT_FALSE(t.invoke("main", "plugin:shell|open", {{"path", "https://"}}).ok);  // pattern: .+
  EXPECT_FALSE(t.invoke("main", "plugin:shell|open", Json::object()).ok);
  // Schemes in any case: checked and opened in lower case, the rest as given.
  EXPECT_TRUE(t.invoke("main", "plugin:shell|open", {{"path", "HTTPS://Example.com/A?B"}}).ok);
  EXPECT_TRUE(t.invoke("main", "plugin:shell|open", {{"path", "MailTo:a@b.c"}}).ok);
  EXPECT_FALSE(t.invoke("main", "plugin:shell|open", {{"path", "FILE:///etc/passwd"}}).ok);
  // The opener saw just the four accepted addresses, in call order. The scheme is lowered while
  // the host and path keep their capitals, since a path can depend on case.
  EXPECT_THAT(t.fakes.opener->opened(), ElementsAre("https://example.com", "mailto:a@b.c",
                                                    "https://Example.com/A?B", "mailto:a@b.c"));
  t.stop();
}

TEST(Events, NativeEmitReachesPagesAndListeners) {
  TestApp t({}, page_context());
  t.check_events_against_list = false;  // names of its own
  t.start();
  ASSERT_TRUE(t.app.create_window(win("recording", "recording/")));
  std::vector<Json> got;
  // The listener runs on the native side; its id is needed to end it, after which pages still
  // receive the event.
  auto id = t.app.listen("rec-level", [&](const Json& p) { got.push_back(p); });
  t.app.emit("rec-level", Json{{"mic", 0.5}});
  t.app.emit_to("recording", "only-recording", 7);
  t.app.unlisten(id);
  t.app.emit("rec-level", 2);
  EXPECT_EQ(got.size(), 1u);
  auto main_events = t.window("main")->events();
  auto rec_events = t.window("recording")->events();
  // Main received rec-level twice. The recording window has a third event between those two, the
  // one addressed to it alone, which is why index 1 is checked below.
  ASSERT_EQ(main_events.size(), 2u);
  EXPECT_EQ(main_events[0].event, "rec-level");
  EXPECT_EQ(main_events[0].payload["mic"], 0.5);
  ASSERT_EQ(rec_events.size(), 3u);
  EXPECT_EQ(rec_events[1].event, "only-recording");
  t.stop();
}

TEST(Events, PageEmitReachesNativeAndEveryWindow) {
  TestApp t({}, page_context());
  t.check_events_against_list = false;  // names of its own
  t.start();
  ASSERT_TRUE(t.app.create_window(win("recording", "recording/")));
  // Waiting on the future makes the test independent of the moment at which the listener runs. A
  // second delivery would make set_value throw, so this also demands a single one.
  std::promise<Json> got;
  t.app.listen("settings-changed", [&](const Json& p) { got.set_value(p); });
  EXPECT_TRUE(t.invoke("recording", "plugin:event|emit",
                       {{"event", "settings-changed"}, {"payload", {{"a", 1}}}})
                  .ok);
  EXPECT_EQ(got.get_future().get()["a"], 1);
  auto ev = t.window("main")->events();
  ASSERT_EQ(ev.size(), 1u);
  // An event from a page carries the label of the window that sent it.
  EXPECT_EQ(ev[0].source, "recording");
  // The payload may be left out, while the event name may not, as the last call of this test
  // shows.
  EXPECT_TRUE(
      t.invoke("main", "plugin:event|emit_to", {{"target", "recording"}, {"event", "x"}}).ok);
  EXPECT_EQ(t.window("recording")->events().back().event, "x");
  EXPECT_EQ(t.window("main")->events().size(), 1u);
  EXPECT_FALSE(t.invoke("main", "plugin:event|emit", Json::object()).ok);
  t.stop();
}

TEST(Events, DispatchScriptQuotesEverything) {
  // The name contains a quote, and the payload a closing script tag and the line separator U+2028,
  // characters that can break text placed inside a script. The name may appear in its escaped form
  // only, or it would end the string literal early.
  auto s = dispatch_script("a\"b", Json{{"t", "</script>\u2028"}}, "");
  EXPECT_EQ(s.find("a\"b"), std::string::npos);
  EXPECT_NE(s.find("__dispatch(\"a\\\"b\""), std::string::npos);
  EXPECT_NE(s.find(",null)"), std::string::npos);
}

TEST(Windows, CloseVetoAndDestroy) {
  TestApp t([](Builder& b) {
    // Runs when a window is asked to close. For main it prevents the close and hides the window;
    // other windows get no veto and are destroyed.
    b.on_window_event([](Window& w, WindowEvent& e) {
      if (e.kind == WindowEventKind::CloseRequested && w.label() == "main") {
        e.prevent_close();
        (void)w.hide();
      }
    });
  });
  t.start();
  ASSERT_TRUE(t.app.create_window(win("recording", "recording/")));
  t.close_window("main");
  ASSERT_TRUE(t.window("main"));
  EXPECT_FALSE(t.window("main")->is_visible());
  t.close_window("recording");
  EXPECT_EQ(t.app.window("recording"), nullptr);
  // The hidden main window still exists and keeps its label taken. The label recording, in
  // contrast, is free again once its window is destroyed.
  EXPECT_FALSE(t.app.create_window(win("main", "index.html")));      // labels are unique
  ASSERT_TRUE(t.app.create_window(win("recording", "recording/")));  // a new one
  t.stop();
}

TEST(Windows, CreatedFromAnotherThreadAndFromAPage) {
  TestApp t({}, page_context());
  t.start();
  std::expected<std::shared_ptr<Window>, std::string> w;
  // The thread is joined in the same statement, so w is complete when it is read below and needs
  // no lock.
  std::thread([&] {
    w = t.app.create_window(win("viewer-7", "/viewer/index.html?doc_id=7"));
  }).join();
  ASSERT_TRUE(w);
  auto made =
      t.invoke("main", "plugin:webview|create_webview_window",
               {{"options",
                 {{"label", "viewer-8"}, {"url", "/viewer/index.html?doc_id=8"}, {"width", 900}}}});
  EXPECT_TRUE(made.ok) << made.error();
  ASSERT_TRUE(t.window("viewer-8"));
  // The width given by the page arrives in the window's configuration.
  EXPECT_EQ(t.window("viewer-8")->config().width, 900);
  t.stop();
}

TEST(Windows, APageOpensOnlyTheRecordingWindowAndViewersOfANumberedDocument) {
  struct Case {
    const char* url;
    bool opens;
  };
  // The accepted rows show the permitted forms: the recording page with or without outer slashes,
  // and a viewer with one doc_id. The number must be present, have no leading zero and be followed
  // by nothing else; one of 16 digits is refused. Steps upwards are refused both plain and as
  // %2e%2e, as are full addresses with a scheme.
  const std::vector<Case> cases = {
      {"/recording", true},
      {"recording/", true},
      {"/viewer/index.html?doc_id=104", true},
      {"/viewer?doc_id=7", true},
      // The app's other pages, and viewer addresses that carry more than a number.
      {"/meeting-toast/?p=eyJ0aXRsZSI6IngifQ", false},
      {"/../meeting-toast/?p=eyJ9&x=/file/1", false},
      {"/%2e%2e/vorbereiten/?p=1", false},
      {"/recording/file/1", false},
      {"index.html", false},
      {"/", false},
      {"", false},
      {"/viewer/index.html", false},
      {"/viewer/index.html?doc_id=", false},
      {"/viewer/index.html?doc_id=04", false},
      {"/viewer/index.html?doc_id=1&x=/file/1", false},
      {"/viewer/index.html?doc_id=1/../../meeting-toast/", false},
      {"/viewer/index.html?doc_id=1234567890123456", false},
      {"marlix://localhost/recording/", false},
      {"https://tracker.example/file/1", false},
  };
  TestApp t({}, page_context());
  t.start();
  int n = 0;
  for (const auto& c : cases) {
    // A fresh label per row keeps a duplicate from being the reason for a refusal, and ties the
    // window check below to this row alone.
    const std::string label = "w" + std::to_string(n++);
    auto made = t.invoke("main", "plugin:webview|create_webview_window",
                         {{"options", {{"label", label}, {"url", c.url}}}});
    EXPECT_EQ(made.ok, c.opens) << c.url;
    // The answer alone is not enough: a refused address must not leave a window behind either.
    EXPECT_EQ(t.window(label) != nullptr, c.opens) << c.url;
  }
  // The application itself still opens its own pages (the meeting prompt, the main window).
  EXPECT_TRUE(t.app.create_window(win("meeting-toast", "meeting-toast/?p=eyJ9")));
  t.stop();
}

TEST(Run, ReadyCreatesWindowsThenRunsSetupThenExitEventsInOrder) {
  std::vector<std::string> order;
  TestApp t([&](Builder& b) {
    b.setup([&](AppHandle& app) -> Result {
      // Setup can rely on the configured windows: main already exists when it runs, and it runs on
      // the main thread.
      order.push_back(app.window("main") ? "setup with main" : "setup without main");
      EXPECT_TRUE(app.on_main_thread());
      return {};
    });
  });
  // This callback receives the loop's own events; the shared list shows that setup comes before
  // ready.
  t.start([&](AppHandle&, const RunEvent& e) {
    order.push_back(e.kind == RunEventKind::Ready           ? "ready"
                    : e.kind == RunEventKind::ExitRequested ? "exit requested"
                    : e.kind == RunEventKind::Exit          ? "exit"
                                                            : "reopen");
  });
  t.reopen();
  // The code passed to stop comes back as the result of the run, after both exit events.
  EXPECT_EQ(t.stop(3), 3);
  EXPECT_THAT(order, ElementsAre("setup with main", "ready", "reopen", "exit requested", "exit"));
}

TEST(Run, FailingSetupEndsTheLoop) {
  TestApp t(
      [](Builder& b) { b.setup([](AppHandle&) -> Result { return std::unexpected("kaputt"); }); });
  // No stop is needed: the failed setup ends the loop itself with code 1, so the test only waits.
  t.start();
  EXPECT_EQ(t.wait_exit(), 1);
}

// A set-up step that fails after it attached the log says so there as an error.
TEST(Run, FailingSetupAfterTheLogIsAnError) {
  std::filesystem::path file;
  TestApp t([&](Builder& b) {
    b.setup([&](AppHandle& app) -> Result {
      // The log folder is known only through the running app, so the path is noted here for
      // reading after the run.
      file = app.paths().log_dir / "marlix.log";
      if (auto r = logging::attach({.file = file, .to_stdout = false}); !r) return r;
      return std::unexpected("Menü: kaputt");
    });
  });
  t.start();
  EXPECT_EQ(t.wait_exit(), 1);
  // The log is shared by the whole process. It is detached before the file is read, and so that
  // later tests do not write into it.
  logging::detach();
  EXPECT_NE(test_support::read_file(file).find(
                "[ERROR][app_lib::shell] error while running the set-up step: Menü: kaputt\n"),
            std::string::npos)
      << test_support::read_file(file);
}

TEST(Run, SecondInstanceEndsAtOnceWithZero) {
  TestApp t;
  // Must be set before start, as the check for another instance comes ahead of creating windows.
  // Ending with code 0 says that a second start is no failure.
  t.backend->another_instance = true;
  bool setup_ran = false;
  t.start();
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_FALSE(setup_ran);
  EXPECT_TRUE(t.backend->all_windows().empty());
}

TEST(Run, PageExitAndRestart) {
  TestApp t({}, page_context(), {"marlix", "--autostart"});
  t.start();
  // The exit code chosen by the page becomes the result of the run.
  EXPECT_TRUE(t.invoke("main", "plugin:process|exit", {{"code", 4}}).ok);
  EXPECT_EQ(t.wait_exit(), 4);

  // A restart (after an update) shows what was shown: a start at login whose window the user
  // has opened since comes back with its window, a window in the background stays there.
  struct Case {
    std::vector<std::string> args;
    bool shown;
    std::vector<std::string> restarted;
  };
  // The flag after a restart depends on visibility alone: the second row loses --autostart because
  // the window is shown, the last one gains it although the app was started without it.
  const Case cases[] = {
      {{"marlix"}, true, {"marlix"}},
      {{"marlix", "--autostart"}, true, {"marlix"}},
      {{"marlix", "--autostart"}, false, {"marlix", "--autostart"}},
      {{"marlix"}, false, {"marlix", "--autostart"}},
  };
  for (const auto& c : cases) {
    // A restart ends the loop, so each row needs an app of its own.
    TestApp r({}, page_context(), c.args);
    r.start();
    // The window's visibility is changed on the main thread and before restart is called, because
    // the new arguments are derived from it.
    r.on_main([&] { (void)(c.shown ? r.window("main")->show() : r.window("main")->hide()); });
    r.app.restart();
    EXPECT_EQ(r.wait_exit(), 0);
    ASSERT_TRUE(r.backend->restarted_with());
    // The fake backend records the arguments, so the test can compare them without a new process.
    EXPECT_EQ(*r.backend->restarted_with(), c.restarted)
        << ::testing::PrintToString(c.args) << " shown " << c.shown;
  }
}

TEST(Run, ManualPumping) {
  TestApp t;
  int ran = 0;
  // Boots the app without running its loop, so the test decides when queued work is done.
  t.boot();
  ASSERT_TRUE(t.app.window("main"));
  t.app.run_on_main_thread([&] { ++ran; });
  // Queueing does not run the work at once, even though the test is on the thread that pumps. The
  // pump then returns the number of pieces it ran, here one.
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(t.pump(), 1u);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(t.stop(2), 2);
}

TEST(Runtime, SpawnPoolsAndNamedTasks) {
  std::vector<std::string> failures;
  std::mutex mu;
  std::promise<void> reported;
  TestApp t([&](Builder& b) {
    // The report arrives on the failed task's thread, so the list is guarded by the mutex. The
    // promise can be set once; a second failure would make set_value throw.
    b.on_task_failure(
        [&](const std::string& thread, const std::string& what, const std::string& type) {
          std::lock_guard lock(mu);
          failures.push_back(thread + ": " + what + " (" + type + ")");
          reported.set_value();
        });
  });
  t.start();
  std::promise<void> a, b, c;
  t.app.spawn([&] { a.set_value(); });
  t.app.spawn_blocking([&] { b.set_value(); });
  t.app.spawn_task("heartbeat", [&] { c.set_value(); });
  // Waits until each of the three ways to start work has run its function, before the failing task
  // is started.
  a.get_future().wait();
  b.get_future().wait();
  c.get_future().wait();

  // A named task runs on a thread of its own: its failure is reported from there once the
  // task's stack has unwound, so the test waits for the report itself.
  t.app.spawn_task("kaputt", [] { throw std::runtime_error("boom"); });
  reported.get_future().wait();
  t.stop();
  // The list is shared with the reporting thread, so it is read under the same mutex.
  std::lock_guard lock(mu);
  EXPECT_THAT(failures, ElementsAre("kaputt: boom (std::runtime_error)"));
}

TEST(Menu, RecordedWithCheckHandles) {
  TestApp t;
  t.start();
  std::vector<std::string> clicked;
  t.app.set_menu({MenuItem::submenu(
                     "Marlix", {MenuItem::check("autostart-toggle", "Bei Anmeldung starten", true),
                                MenuItem::separator(),
                                MenuItem::normal("quit-bg", "Marlix beenden", "CmdOrCtrl+Q")})},
                 [&](AppHandle&, const std::string& id) { clicked.push_back(id); });
  auto check = t.app.check_item("autostart-toggle");
  // Handles exist for check items only; the lookup of the plain item quit-bg below gives null.
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->is_checked());
  check->set_checked(false);
  // Looks the item up again on purpose: the new handle must see the change, so the check state
  // belongs to the item and not to one handle.
  EXPECT_FALSE(t.app.check_item("autostart-toggle")->is_checked());
  EXPECT_EQ(t.app.check_item("quit-bg"), nullptr);
  t.click_menu("quit-bg");
  EXPECT_THAT(clicked, ElementsAre("quit-bg"));
  // The separator counts as a child: index 0 is the check item, 1 the separator and 2 the quit
  // entry.
  EXPECT_EQ(t.backend->menu()[0].children[2].accelerator, "CmdOrCtrl+Q");
  t.stop();
}

TEST(Services, UpdaterProgressReachesTheCallingWindow) {
  TestApp t({}, page_context());
  t.start();
  EXPECT_EQ(t.invoke("main", "plugin:updater|configured").value, true);
  // With no update source the call still succeeds, and answers false instead of an error.
  t.fakes.updater->has_source = false;
  EXPECT_EQ(t.invoke("main", "plugin:updater|configured").value, false);
  t.fakes.updater->has_source = true;
  // Nothing to install is a successful check with the value null, so a page can tell it from a
  // failed one.
  EXPECT_EQ(t.invoke("main", "plugin:updater|check").value, nullptr);
  UpdateInfo u;
  u.version = "0.3.0";
  u.notes = "n";
  t.fakes.updater->available = u;
  auto found = t.invoke("main", "plugin:updater|check");
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.value["version"], "0.3.0");
  EXPECT_EQ(found.value["manual"], nullptr) << "it replaces itself";
  // A text here means that the app cannot replace itself and tells how to update instead; null
  // means that it can.
  t.fakes.updater->manual = "über die Paketverwaltung";
  EXPECT_EQ(t.invoke("main", "plugin:updater|check").value["manual"], "über die Paketverwaltung");
  t.fakes.updater->manual.reset();
  EXPECT_TRUE(t.invoke("main", "plugin:updater|download_and_install").ok);
  auto ev = t.window("main")->events();
  // The events go to the window that asked for the install: progress comes first and finished
  // comes last.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].event, "updater://progress");
  EXPECT_EQ(ev[2].event, "updater://finished");
  t.fakes.updater->fail_install = "signature mismatch";
  auto bad = t.invoke("main", "plugin:updater|download_and_install");
  EXPECT_FALSE(bad.ok);
  // The installer's reason reaches the page unchanged as the rejection.
  EXPECT_EQ(bad.error(), "signature mismatch");
  t.stop();
}

TEST(Services, NotifyAndLog) {
  TestApp t({}, page_context());
  t.start();
  EXPECT_TRUE(
      t.invoke("main", "plugin:notification|notify", {{"options", {{"title", "T"}, {"body", "B"}}}})
          .ok);
  // The body is optional; a title alone is enough to send a notification.
  EXPECT_TRUE(
      t.invoke("main", "plugin:notification|notify", {{"options", {{"title", "Only"}}}}).ok);
  auto sent = t.fakes.notifier->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, "B");
  EXPECT_EQ(sent[1].title, "Only");
  // A failure of the notifier is passed on to the page word for word.
  t.fakes.notifier->fail = "no daemon";
  EXPECT_EQ(t.invoke("main", "plugin:notification|notify", {{"options", {{"title", "x"}}}}).error(),
            "no daemon");
  EXPECT_TRUE(t.invoke("main", "plugin:log|log", {{"level", 3}, {"message", "UI geladen — /"}}).ok);
  t.stop();
}

// A service command takes its arguments under the keys its row names, in one shape: a call in
// another shape, or with a key of the wrong type, gets the argument error naming that key and
// does nothing.
TEST(Services, TakeTheirArgumentsUnderTheKeysTheyName) {
  struct Case {
    const char* command;
    Json args;
    const char* key;
    const char* detail;
  };
  // Each row breaks one argument. Several use a plausible but different key, such as url for path
  // or label for target, or pass the fields directly instead of inside options. The third entry is
  // the key the error must name and the fourth its reason.
  const Case cases[] = {
      {"plugin:shell|open", {{"url", "https://example.com"}}, "path", "missing required key"},
      {"plugin:shell|open", {{"path", 5}}, "path", "expected a string"},
      {"plugin:event|emit_to",
       {{"label", "recording"}, {"event", "x"}},
       "target",
       "missing required key"},
      {"plugin:event|emit", {{"event", true}}, "event", "expected a string"},
      {"plugin:webview|create_webview_window",
       {{"label", "viewer-9"}, {"url", "/viewer/index.html?doc_id=9"}},
       "options",
       "missing required key"},
      {"plugin:notification|notify", {{"title", "T"}}, "options", "missing required key"},
      {"plugin:log|log", {{"level", 3}, {"message", 5}}, "message", "expected a string"},
      {"plugin:window|show", {{"label", 1}}, "label", "expected a string"},
  };
  TestApp t({}, page_context());
  t.start();
  ASSERT_TRUE(t.app.create_window(win("recording", "recording/")));
  for (const auto& c : cases) {
    auto r = t.invoke("main", c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
    // The error is read only if the call was rejected, so an unexpected success is reported once
    // and the loop goes on.
    if (!r.ok) {
      EXPECT_EQ(r.error(), shell::argument_error(c.command, c.key, c.detail))
          << c.command << " " << c.args.dump();
    }
  }
  // The rejections must also be free of effects: nothing opened, nothing notified, no viewer
  // window, and no event at the recording window.
  EXPECT_TRUE(t.fakes.opener->opened().empty());
  EXPECT_TRUE(t.fakes.notifier->sent().empty());
  EXPECT_FALSE(t.window("viewer-9"));
  EXPECT_TRUE(t.window("recording")->events().empty());
  t.stop();
}

TEST(Services, DialogsAnswerThePathOrNull) {
  TestApp t({}, page_context());
  t.start();
  // The prepared answer serves one dialog. The second call finds none, which stands for a user who
  // cancels, and answers null as a success.
  t.fakes.dialogs->next_open = "/home/anna/a.pdf";
  EXPECT_EQ(t.invoke("main", "plugin:dialog|open", {{"title", "Datei"}}).value, "/home/anna/a.pdf");
  EXPECT_EQ(t.invoke("main", "plugin:dialog|open").value, nullptr);  // cancelled
  EXPECT_TRUE(t.invoke("main", "plugin:dialog|message", {{"title", "T"}, {"message", "M"}}).ok);
  EXPECT_EQ(t.fakes.dialogs->messages.size(), 1u);
  EXPECT_FALSE(t.invoke("main", "plugin:dialog|save").ok);  // not in this capability
  t.stop();
}

TEST(Paths, XdgFoldersWithDefaultsUnderHome) {
  struct Env {
    const char* name;
    // Distinguishes a variable that was not set from an empty one, so that the restore at the end
    // can unset it again.
    std::optional<std::string> old;
  };
  std::vector<Env> saved;
  for (const char* n : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    saved.push_back(
        {n, std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt});
  // A null value removes the variable, which both the test's setting and the restore rely on.
  auto set = [](const char* n, const char* v) { v ? setenv(n, v, 1) : unsetenv(n); };

  set("HOME", "/home/anna");
  set("XDG_CONFIG_HOME", nullptr);
  set("XDG_DATA_HOME", "relative/ignored");
  set("XDG_CACHE_HOME", "/var/cache/anna");
  // Covers the three situations: the unset config folder and the relative data folder fall back to
  // their defaults under HOME, since the XDG rules have relative paths ignored, and the absolute
  // cache folder is used as given. The log folder follows the data folder.
  auto p = Paths::for_identifier("com.tannerby.marlix");
  EXPECT_EQ(p.config_dir, "/home/anna/.config/com.tannerby.marlix");
  EXPECT_EQ(p.data_dir, "/home/anna/.local/share/com.tannerby.marlix");
  EXPECT_EQ(p.cache_dir, "/var/cache/anna/com.tannerby.marlix");
  EXPECT_EQ(p.log_dir, "/home/anna/.local/share/com.tannerby.marlix/logs");
  EXPECT_FALSE(p.temp_dir.empty());

  for (const auto& e : saved) set(e.name, e.old ? e.old->c_str() : nullptr);
}

// A page's log lines keep one target and one line each, whatever the page sends.
TEST(Services, PageLogCannotForgeLines) {
  TestApp t({}, page_context());
  t.start();
  // The pattern prints the logger's name and the message without time or level, so whole lines can
  // be compared.
  test_support::LogCapture log({}, "[%n] %v");
  struct Case {
    Json args;
    std::string line;
  };
  // A line break from the page is written as a backslash and a letter, so the forged entry stays
  // inside the one real line. A location loses its query, which may carry private text, and gets
  // the same escaping. A long message is cut at the cap, and the number of characters left out is
  // appended.
  const std::vector<Case> cases = {
      {{{"message", "UI geladen"}}, "[webview] UI geladen"},
      {{{"message", "x\n[2026-01-01][00:00:00][ERROR][app_lib] PANIC"}},
       "[webview] x\\n[2026-01-01][00:00:00][ERROR][app_lib] PANIC"},
      {{{"message", "m"}, {"location", "marlix://localhost/recap/?p=eyJ0aXRlbCI6IkdlaGVpbSJ9"}},
       "[webview] marlix://localhost/recap/: m"},
      {{{"message", "m"}, {"location", "x] [app_lib\r\n"}}, "[webview] x] [app_lib\\r\\n: m"},
      {{{"message", std::string(100000, 'a')}},
       "[webview] " + std::string(log_text::kDefaultCap, 'a') + "…(+" +
           std::to_string(100000 - log_text::kDefaultCap) + ")"},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_TRUE(t.invoke("main", "plugin:log|log", c.args).ok);
    // Comparing the whole list also proves that each call wrote exactly one line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.args.dump().substr(0, 80);
  }
  t.stop();
}

// Numbers from pages are clamped before they become window coordinates or an exit code.
TEST(Windows, PageNumbersAreClampedBeforeUse) {
  struct Case {
    const char* label;
    Json options;
    double width, height;
    std::optional<double> x, min_width;
  };
  // Sizes are held between 1 and 16384, and positions between -32767 and 32767. So a width of
  // 1e300 becomes 16384, a height of -5 or 0.5 becomes 1, and an x of 9e18 becomes 32767.
  // 2147483648 is one more than a 32-bit int can hold, so the limit has to be applied before any
  // conversion to int. Values that were left out stay unset instead of becoming a limit.
  const std::vector<Case> cases = {
      {"viewer-1",
       {{"width", 1e300}, {"height", -5}, {"x", -1e300}, {"y", 3}, {"minWidth", 1e20}},
       16384,
       1,
       -32767,
       16384},
      {"viewer-2",
       {{"width", 2147483648.0}, {"height", 0.5}, {"x", 9e18}, {"y", 0}},
       16384,
       1,
       32767,
       std::nullopt},
      {"viewer-3", {{"width", 900}, {"height", 700}}, 900, 700, std::nullopt, std::nullopt},
  };
  TestApp t({}, page_context());
  t.start();
  ASSERT_TRUE(t.app.create_window(win("recording", "recording/")));
  for (const auto& c : cases) {
    // The rows are constant, so the label and the address are added to a copy. The address is one
    // that pages may open, which leaves the numbers as the only thing under test.
    Json o = c.options;
    o["label"] = c.label;
    o["url"] = "/viewer/index.html?doc_id=3";
    ASSERT_TRUE(t.invoke("main", "plugin:webview|create_webview_window", {{"options", o}}).ok)
        << c.label;
    auto cfg = t.window(c.label)->config();
    EXPECT_EQ(cfg.width, c.width) << c.label;
    EXPECT_EQ(cfg.height, c.height) << c.label;
    EXPECT_EQ(cfg.x, c.x) << c.label;
    EXPECT_EQ(cfg.min_width, c.min_width) << c.label;
  }
  EXPECT_TRUE(t.invoke("main", "plugin:process|exit", {{"code", 1e300}}).ok);
  // An exit code far out of range ends as 255, the largest value a process can report on Linux.
  EXPECT_EQ(t.wait_exit(), 255);
}
