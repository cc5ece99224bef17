// The program on the headless shell for tests: services that are fakes recording what they were
// asked, and TestApp, which builds and runs an app on the headless backend. Use it so:
//
//   #include "support/test_app.hpp"
//   using namespace shell::headless;
//
//   auto state = std::make_shared<MyState>();
//   TestApp t([&](shell::Builder& b) {          // set up the builder as the program would:
//     b.dispatcher(my_dispatcher(state)).setup(my_setup);  // the rows hold the state they use
//   });
//   t.start();                                  // loop on its own thread; returns after set-up
//   auto r = t.invoke("main", "rec_status");    // a page call, answered exactly once
//   EXPECT_TRUE(r.ok);
//   t.click_menu("quit-bg");                    // the menu handler, on the loop thread
//   t.close_window("main");                     // the user's close button
//   EXPECT_FALSE(t.window("main")->is_visible());
//   EXPECT_EQ(t.fakes.notifier->sent.size(), 1u);
//   EXPECT_EQ(t.stop(), 0);                     // exit requested -> exit; answers the code
//
// Instead of start(), boot() runs the ready step on the calling thread and pump() then runs
// what was queued for the main thread, for tests that want every step in their own hand.
// Each TestApp has its own temporary folders (t.app.paths()), removed when it goes away.
// test_context() gives the program's identity, its main window "main" ("index.html") and an
// empty capability; set ctx.capability to test the pages' rights.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/headless/headless.hpp"

namespace shell::headless {

// Fake services ------------------------------------------------------------------------------

struct FakeOpener : Opener {
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> open_path(const std::string& path) override;
  std::vector<std::string> opened() const;
  std::optional<std::string> fail;  // the error every call answers
  mutable std::mutex mu;
  std::vector<std::string> log;
};

struct FakeNotifier : Notifier {
  struct Sent {
    std::string title, body;
    std::vector<NotificationAction> actions;
  };
  std::expected<void, std::string> notify(const std::string& title,
                                          const std::string& body) override;
  bool offers_actions() override { return actions; }
  std::expected<void, std::string> notify_with_actions(
      const std::string& title, const std::string& body,
      const std::vector<NotificationAction>& actions,
      std::function<void(const std::string&)> on_action) override;
  // The user presses a button of the last notification that had some (call on the loop thread).
  void press(const std::string& id);
  std::vector<Sent> sent() const;
  std::optional<std::string> fail;
  bool actions = false;  // whether the desktop's notifications carry buttons
  mutable std::mutex mu;
  std::vector<Sent> log;
  std::function<void(const std::string&)> on_action;
};

struct FakeAutostart : Autostart {
  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::optional<std::string> not_installed() const override { return build_folder; }
  std::mutex mu;
  bool enabled = false;
  std::optional<std::string> build_folder;  // set: the program counts as not installed
  std::optional<std::string> fail_query, fail_enable, fail_disable;
  int enable_calls = 0, disable_calls = 0, query_calls = 0;
};

struct FakeDialogs : Dialogs {
  std::optional<std::string> open_file(const std::string& title) override;
  std::optional<std::string> save_file(const std::string& title) override;
  void message(const std::string& title, const std::string& text) override;
  std::mutex mu;
  std::optional<std::string> next_open, next_save;
  std::vector<std::pair<std::string, std::string>> messages;
};

struct FakeUpdater : Updater {
  bool configured() const override { return has_source; }
  std::optional<std::string> manual_update() const override { return manual; }
  std::expected<std::optional<UpdateInfo>, std::string> check() override;
  std::expected<void, std::string> download_and_install(
      const UpdateInfo& info, std::function<void(std::uint64_t, std::uint64_t)> progress) override;
  std::mutex mu;
  std::optional<UpdateInfo> available;
  std::optional<std::string> fail_check, fail_install;
  bool has_source = true;
  std::optional<std::string> manual;   // what manual_update() answers
  std::vector<std::string> installed;  // versions
};

struct Fakes {
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
  std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  Services services() const;
};

Context test_context();

// An asset table made from file texts, compressed as the build compresses the web export.
class FixtureAssets {
 public:
  explicit FixtureAssets(const std::map<std::string, std::string>& files);  // key -> content
  FixtureAssets(const FixtureAssets&) = delete;
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> blobs_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

// One page call's answer.
struct Answer {
  bool ok = false;
  Json value;  // the result, or the error text
  std::string error() const {
    return ok || !value.is_string() ? std::string() : value.get<std::string>();
  }
};

class TestApp {
 public:
  using Configure = std::function<void(Builder&)>;
  explicit TestApp(Configure configure = {}, Context ctx = test_context(),
                   std::vector<std::string> args = {"marlix"});
  ~TestApp();
  TestApp(const TestApp&) = delete;

  // Threaded: the loop runs on its own thread, which is the main thread. Returns after the
  // ready step (windows and set-up) has run.
  void start(RunEventHandler on_run_event = {});
  // Ends the loop (exit requested, exit) and answers its exit code.
  int stop(int code = 0);
  // Waits until the loop has ended by itself (process|exit, quit-real, a failed set-up).
  int wait_exit();

  // Manual: the calling thread is the main thread; nothing runs unless pump() is called.
  void boot(RunEventHandler on_run_event = {});
  std::size_t pump();

  // Runs fn on the main thread and waits for it.
  void on_main(std::function<void()> fn);
  // A page call from the window with this label; waits for its one answer.
  Answer invoke(const std::string& label, const std::string& command, Json args = Json::object());
  void click_menu(const std::string& id);
  void close_window(const std::string& label);  // the user's close button
  void reopen();                                // a second start of the program
  std::shared_ptr<HeadlessWindow> window(const std::string& label) const;

  AppHandle app;
  Fakes fakes;
  HeadlessBackend* backend = nullptr;  // owned by the app
  // Off for a test of the event mechanism itself, which sends names and payloads of its own.
  bool check_events_against_list = true;
  std::filesystem::path root;  // the temporary folder of this app

 private:
  // Every event the windows got, checked against the list of events (support/event_list.hpp);
  // a misfit fails the test.
  void check_events() const;
  std::thread loop_;
  bool manual_ = false, running_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, ended_ = false;
  int code_ = 0;
};

}  // namespace shell::headless
