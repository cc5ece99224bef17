// The window shell: builder, application handle, windows, IPC and the event bus.
//
// The handle is cheap to copy and safe to use from any thread; window messages are forwarded
// to the main thread by the backend. Native code never touches GTK directly.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/menu_model.hpp"
#include "shell/services.hpp"
#include "shell/types.hpp"

namespace shell {

class AppCore;
class Backend;

using Result = std::expected<void, std::string>;

// One window with its web view. Messages answer an error when the window is gone.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result show() = 0;
  virtual Result hide() = 0;
  virtual Result close() = 0;    // a close request: the window-event handler may veto it
  virtual Result destroy() = 0;  // closes without asking
  virtual Result set_focus() = 0;
  virtual Result unminimize() = 0;
  virtual Result eval(const std::string& script) = 0;
  virtual Result set_size(double width, double height) = 0;
  virtual Result set_position(double x, double y) = 0;
  virtual Result set_min_size(std::optional<double> w, std::optional<double> h) = 0;
  virtual Result set_max_size(std::optional<double> w, std::optional<double> h) = 0;
  virtual Result set_always_on_top(bool on) = 0;
  virtual Result set_visible_on_all_workspaces(bool on) = 0;
  virtual Result set_decorations(bool on) = 0;
  virtual bool is_visible() const = 0;
  virtual std::string url() const = 0;
  virtual WindowConfig config() const = 0;  // as created, with later size and position changes
  virtual bool is_focused() const { return false; }
  // Lets the user move the window with the pressed mouse button (a page's drag region).
  virtual Result start_dragging() { return {}; }
  virtual bool is_minimized() const { return false; }
  // Hands an event to the page's listeners (window.__MARLIX__.__dispatch). Backends that
  // have no page (headless) record it instead.
  virtual Result deliver_event(const std::string& event, const Json& payload,
                               const std::string& source_label);
};

// One command call from a page. Exactly one answer is sent, whatever happens: an Invoke that
// is dropped unanswered rejects with "no answer".
class Invoke {
 public:
  struct Shared;
  Invoke(std::string command, Json args, std::string window_label,
         std::function<void(bool ok, const Json& value)> reply);
  ~Invoke();
  Invoke(Invoke&&) noexcept;
  Invoke& operator=(Invoke&&) noexcept;
  Invoke(const Invoke&) = delete;

  const std::string& command() const;
  const Json& args() const;
  const std::string& window_label() const;
  void resolve(const Json& value);
  void reject(const std::string& message);
  bool answered() const;

 private:
  std::shared_ptr<Shared> s_;
};

using ListenerId = std::uint64_t;

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  std::shared_ptr<Window> window(const std::string& label) const;  // nullptr when none
  std::vector<std::shared_ptr<Window>> windows() const;
  // Builds a window on the main thread (waits when called from another thread).
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& cfg) const;

  void emit(const std::string& event, const Json& payload) const;
  void emit_to(const std::string& label, const std::string& event, const Json& payload) const;
  ListenerId listen(const std::string& event, std::function<void(const Json&)> handler) const;
  void unlisten(ListenerId id) const;

  const Paths& paths() const;
  const PackageInfo& package_info() const;
  const Context& context() const;
  const Services& services() const;
  const std::vector<std::string>& args() const;

  void run_on_main_thread(std::function<void()> fn) const;
  bool on_main_thread() const;
  // The asynchronous run time: short tasks on a worker pool, blocking work on its own pool,
  // long-lived loops on a named thread of their own.
  void spawn(std::function<void()> fn) const;
  void spawn_blocking(std::function<void()> fn) const;
  void spawn_task(const std::string& thread_name, std::function<void()> fn) const;

  // The menu bar of every window and, where the desktop shows status icons, the menu of the
  // program's icon there; both reach on_item.
  void set_menu(const std::vector<MenuItem>& bar,
                std::function<void(AppHandle&, const std::string& id)> on_item,
                const std::vector<MenuItem>& status_menu = {}) const;
  std::shared_ptr<CheckHandle> check_item(const std::string& id) const;

  void exit(int code) const;  // exit requested, then the loop ends
  void restart() const;

  AppCore* core() const { return core_.get(); }
  explicit operator bool() const { return static_cast<bool>(core_); }

 private:
  friend class WeakAppHandle;
  std::shared_ptr<AppCore> core_;
};

// Refers to the application without keeping it alive: for callbacks the application itself
// keeps (event listeners), which would otherwise hold it in a cycle and never let it go.
class WeakAppHandle {
 public:
  explicit WeakAppHandle(const AppHandle& app) : core_(app.core_) {}
  // An empty handle once the application is gone.
  AppHandle lock() const { return AppHandle(core_.lock()); }

 private:
  std::weak_ptr<AppCore> core_;
};

// Native command table: answers true when it took the call (and will answer it).
using CommandDispatcher = std::function<bool(AppHandle&, Invoke&)>;
using SetupFn = std::function<Result(AppHandle&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, const RunEvent&)>;
// A task that threw: its thread, what the exception says ("<unbekannt>" when it carries no
// text) and the exception's type.
using TaskFailureHandler = std::function<void(const std::string& thread, const std::string& what,
                                              const std::string& type)>;

class Builder {
 public:
  Builder();
  Builder& services(Services s);
  Builder& on_window_event(WindowEventHandler h);
  Builder& dispatcher(CommandDispatcher d);
  Builder& setup(SetupFn f);
  Builder& args(std::vector<std::string> argv);  // as given to main, program name first
  Builder& paths(Paths p);  // default: Paths::for_identifier(context identifier)
  // Called when a spawned task throws; default: an error line naming the thread.
  Builder& on_task_failure(TaskFailureHandler f);

  // Builds the application on a backend ("gtk" in the program, headless in tests).
  std::expected<AppHandle, std::string> build(Context ctx, std::unique_ptr<Backend> backend);

 private:
  struct Parts;
  std::shared_ptr<Parts> p_;
  friend class AppCore;
};

// Runs the loop on the calling (main) thread until exit; answers the exit code.
int run(AppHandle app, RunEventHandler on_run_event);

// The shell's own error texts, also for the native command table.
std::string not_found_error(const std::string& command);
std::string not_allowed_error(const std::string& command, const std::string& window_label);
std::string argument_error(const std::string& command, const std::string& key,
                           const std::string& detail);
inline constexpr const char* kNoAnswerError = "no answer";

}  // namespace shell
