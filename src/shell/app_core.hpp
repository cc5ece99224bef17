// The state behind every AppHandle. Backends and the shell's own modules use it; native
// modules use AppHandle only.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace asio {
class thread_pool;
}

namespace shell {

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore();
  ~AppCore();
  AppCore(const AppCore&) = delete;

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Windows --------------------------------------------------------------------------------
  std::shared_ptr<Window> window(const std::string& label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& cfg);
  // A window a page asks for: only the pages that pages open (page_may_open_window).
  std::expected<std::shared_ptr<Window>, std::string> create_page_window(const WindowConfig& cfg);
  // Backends report window events here. Answers true when a close request was vetoed.
  bool window_event(Window& w, WindowEventKind kind);
  // A window is gone: it leaves the registry (backends call this after Destroyed).
  void forget_window(const std::string& label);

  // Events ---------------------------------------------------------------------------------
  void emit(const std::string& event, const Json& payload, const std::string& source = {});
  void emit_to(const std::string& label, const std::string& event, const Json& payload,
               const std::string& source = {});
  ListenerId listen(const std::string& event, std::function<void(const Json&)> handler);
  void unlisten(ListenerId id);

  // Calls from pages: the native table first, then the shell's service commands.
  void route_invoke(Invoke inv);

  // Run time -------------------------------------------------------------------------------
  void post(std::function<void()> fn);
  bool on_main_thread() const;
  void spawn(std::function<void()> fn);
  void spawn_blocking(std::function<void()> fn);
  void spawn_task(const std::string& name, std::function<void()> fn);

  // Loop and run events --------------------------------------------------------------------
  int run(RunEventHandler on_run_event);
  // run() in three steps, for backends (tests) that drive the loop themselves:
  // begin() answers false when another instance runs; on_ready() creates the context's
  // windows and runs the set-up step; finish() sends the exit event and answers the code.
  bool begin(RunEventHandler on_run_event);
  void on_ready();
  int finish(int code);
  void run_event(RunEventKind kind, int code = 0);
  void request_exit(int code);
  void request_restart();

  void set_menu(const std::vector<MenuItem>& bar,
                std::function<void(AppHandle&, const std::string&)> on_item,
                const std::vector<MenuItem>& status_menu = {});
  std::shared_ptr<CheckHandle> check_item(const std::string& id);

  // Fixed after build ----------------------------------------------------------------------
  Context context;
  Paths paths;
  Services services;
  std::vector<std::string> args;
  CommandDispatcher dispatcher;
  SetupFn setup;
  WindowEventHandler on_window_event;
  TaskFailureHandler on_task_failure;
  std::unique_ptr<Backend> backend;
  std::atomic<std::uint64_t> page_listener_ids{1};

 private:
  void run_guarded(const std::string& thread, const std::function<void()>& fn);

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
  struct Listener {
    std::string event;
    std::shared_ptr<std::function<void(const Json&)>> fn;
  };
  std::map<ListenerId, Listener> listeners_;
  std::atomic<ListenerId> next_listener_{1};
  RunEventHandler on_run_event_;
  std::atomic<bool> exiting_{false};
  std::atomic<bool> restart_{false};
  std::atomic<int> restart_shown_{
      -1};  // the main window at the restart: 1 shown, 0 hidden, -1 none
  std::unique_ptr<asio::thread_pool> workers_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

// The script that hands one event to a page's listeners.
std::string dispatch_script(const std::string& event, const Json& payload,
                            const std::string& source_label);

}  // namespace shell
