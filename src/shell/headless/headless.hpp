// Headless window shell for tests: a real AppHandle without a display.
//
// Windows are records (every message is noted, scripts and events are kept), the menu bar is
// kept as given, and the services are fakes that record what they were asked. Use TestApp:
//
//   #include "shell/headless/headless.hpp"
//   using namespace shell::headless;
//
//   TestApp t([](shell::Builder& b) {          // set up the builder as the program would
//     b.manage(std::make_shared<MyState>()).dispatcher(my_dispatcher).setup(my_setup);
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
// test_context() gives one visible window "main" ("index.html") and an empty capability;
// set ctx.capability to test the pages' rights.
#pragma once

#include "shell/app.hpp"
#include "shell/app_core.hpp"
#include "shell/backend.hpp"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace shell::headless {

class HeadlessBackend;

class HeadlessWindow : public Window, public std::enable_shared_from_this<HeadlessWindow> {
 public:
  HeadlessWindow(HeadlessBackend& backend, WindowConfig cfg);

  std::string label() const override;
  Result show() override;
  Result hide() override;
  Result close() override;
  Result destroy() override;
  Result set_focus() override;
  Result unminimize() override;
  Result eval(const std::string& script) override;
  Result set_size(double width, double height) override;
  Result set_position(double x, double y) override;
  Result set_min_size(std::optional<double> w, std::optional<double> h) override;
  Result set_max_size(std::optional<double> w, std::optional<double> h) override;
  Result set_always_on_top(bool on) override;
  Result set_visible_on_all_workspaces(bool on) override;
  Result set_decorations(bool on) override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_minimized() const override;
  std::string url() const override;
  WindowConfig config() const override;
  Result deliver_event(const std::string& event, const Json& payload,
                       const std::string& source_label) override;

  struct Event {
    std::string event;
    Json payload;
    std::string source;
  };
  // What happened to the window, in order: "show", "hide", "set_focus", "unminimize", "close",
  // "destroy", "eval", "set_size", ...
  std::vector<std::string> calls() const;
  std::vector<std::string> scripts() const;
  std::vector<Event> events() const;
  bool destroyed() const;
  // Simulations: the user minimises the window; every later message fails (window gone).
  void set_minimized(bool on);
  void set_failing(bool on);

 private:
  Result note(const std::string& call);
  template <class F>
  Result change(const char* call, F apply);  // note the call, then apply it unless it fails
  HeadlessBackend& backend_;
  mutable std::mutex mu_;
  WindowConfig cfg_;
  bool visible_, focused_ = false, minimized_ = false, destroyed_ = false, failing_ = false;
  std::vector<std::string> calls_, scripts_;
  std::vector<Event> events_;
};

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(bool manual = false) : manual_(manual) {}

  void attach(std::weak_ptr<AppCore> core) override { core_ = std::move(core); }
  bool claim_instance() override { return !another_instance; }
  std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowConfig& cfg) override;
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  int run_loop(std::function<void()> ready) override;
  void quit(int code) override;
  void set_menu(const std::vector<MenuItem>& bar,
                std::function<void(const std::string& id)> on_item) override;
  std::shared_ptr<CheckHandle> check_item(const std::string& id) override;
  void restart_process(const std::vector<std::string>& args) override;

  // Manual mode: the calling thread becomes the main thread.
  void become_main_thread();
  // Runs everything queued for the main thread (also what those tasks queue); answers how many.
  std::size_t pump();
  bool quit_requested() const;
  int exit_code() const;

  // Records.
  std::vector<MenuItem> menu() const;
  std::function<void(const std::string&)> menu_handler() const;
  std::vector<std::shared_ptr<HeadlessWindow>> all_windows() const;  // destroyed ones too
  std::optional<std::vector<std::string>> restarted_with() const;

  std::shared_ptr<AppCore> core() const { return core_.lock(); }

  bool another_instance = false;  // claim_instance() answers false
  std::string fail_create_label;  // create_window() of this label fails

 private:
  bool manual_;
  std::weak_ptr<AppCore> core_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread::id main_id_;
  bool quit_ = false;
  int code_ = 0;
  std::vector<MenuItem> menu_;
  std::function<void(const std::string&)> on_item_;
  std::map<std::string, std::shared_ptr<CheckHandle>> checks_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  std::optional<std::vector<std::string>> restarted_;
};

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
  };
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override;
  std::vector<Sent> sent() const;
  std::optional<std::string> fail;
  mutable std::mutex mu;
  std::vector<Sent> log;
};

struct FakeAutostart : Autostart {
  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::mutex mu;
  bool enabled = false;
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
  std::expected<std::optional<UpdateInfo>, std::string> check() override;
  std::expected<void, std::string> download_and_install(
      const UpdateInfo& info, std::function<void(std::uint64_t, std::uint64_t)> progress) override;
  std::mutex mu;
  std::optional<UpdateInfo> available;
  std::optional<std::string> fail_check, fail_install;
  bool has_source = true;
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
  std::string error() const { return ok || !value.is_string() ? std::string() : value.get<std::string>(); }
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
  void reopen();                                  // a second start of the program
  std::shared_ptr<HeadlessWindow> window(const std::string& label) const;

  AppHandle app;
  Fakes fakes;
  HeadlessBackend* backend = nullptr;  // owned by the app
  std::filesystem::path root;          // the temporary folder of this app

 private:
  std::thread loop_;
  bool manual_ = false, running_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, ended_ = false;
  int code_ = 0;
};

}  // namespace shell::headless
