// What a window system offers the shell: windows, a main loop, menus and single-instance start.
//
// AppCore owns exactly one backend. Every call except post() and on_main_thread() is made on the
// main thread. The backend reports back through the AppCore it was attached to: page calls
// (AppCore::route_invoke), window events (AppCore::window_event) and a second start
// (AppCore::run_event with Reopen).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once by the builder before anything else.
  virtual void attach(std::weak_ptr<AppCore> core) = 0;
  // Claims the single-instance slot. Answers false when another process of the same
  // application runs; that process has been told to reopen and this one should end.
  virtual bool claim_instance() { return true; }
  // The exit code of a start that claim_instance() sent home: 0 when the running process was
  // told, else the code of a start that could not reach it.
  virtual int second_start_code() const { return 0; }

  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowConfig& cfg) = 0;

  // Queues fn for the main thread; safe from any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Runs the loop on the calling thread: calls ready() once the loop runs, returns the code
  // given to quit().
  virtual int run_loop(std::function<void()> ready) = 0;
  virtual void quit(int code) = 0;

  virtual void set_menu(const std::vector<MenuItem>& bar,
                        std::function<void(const std::string& id)> on_item) = 0;
  virtual std::shared_ptr<CheckHandle> check_item(const std::string& id) = 0;
  // The menu of the program's status icon, where the desktop shows one; its items reach the
  // handler given to set_menu. A backend without status icons ignores it.
  virtual void set_status_menu(const std::vector<MenuItem>& items) {}

  // After the loop ended for a restart: replaces the process with a new start of the program
  // (args as given to the builder, program name first). Headless records it instead.
  virtual void restart_process(const std::vector<std::string>& args);
};

}  // namespace shell
