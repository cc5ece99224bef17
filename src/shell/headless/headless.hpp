// Headless window shell: a real AppHandle without a display, for tests.
//
// Windows are records (every message is noted, scripts and events are kept) and the menu bar is
// kept as given. Tests drive it through TestApp (tests/support/test_app.hpp).
#pragma once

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

#include "shell/app.hpp"
#include "shell/app_core.hpp"
#include "shell/backend.hpp"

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

}  // namespace shell::headless
