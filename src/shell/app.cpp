/*
 * Runs the application behind AppHandle: it keeps the windows and event listeners, routes the
 * calls of pages to command handlers, runs tasks on thread pools and drives start, exit and
 * restart. Builder gathers the settings and build turns them into an AppCore attached to a window
 * backend; run then claims the instance, enters the backend's loop, creates the windows, runs the
 * set-up step and reports Ready. Window creation and menus are carried over to the main thread.
 * One mutex guards the window and listener tables, and it is released before handlers are called.
 */
#include "shell/app.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>

#include "core/exception_text.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/thread_name.hpp"
#include "shell/app_core.hpp"
#include "shell/backend.hpp"
#include "shell/ipc.hpp"
#include "shell/page_origin.hpp"
#include "shell/restart.hpp"

namespace shell {

namespace {
constexpr const char* kLog = "app_lib::shell";
// Set by each pool task and read by ~AppCore, which must know whether it runs on a thread it would
// have to join.
thread_local bool t_in_pool = false;
}  // namespace

// Errors ------------------------------------------------------------------------------------

std::string not_found_error(const std::string& command) {
  return fmt::format("command {} not found", command);
}

std::string not_allowed_error(const std::string& command, const std::string& window_label) {
  return fmt::format("command {} not allowed for window \"{}\"", command, window_label);
}

std::string argument_error(const std::string& command, const std::string& key,
                           const std::string& detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// Invoke ------------------------------------------------------------------------------------

struct Invoke::Shared {
  // The call's data and its single answer. Whoever holds the last reference decides when an
  // unanswered call is rejected.
  std::string command;
  Json args;
  std::string window_label;
  std::function<void(bool, const Json&)> reply;
  // Guards answered and the hand-over of reply.
  std::mutex mu;
  bool answered = false;

  // The first answer wins; later ones return false and have no effect. The reply is taken out
  // under the lock but called after it, so it may ask the same Invoke whether it is answered
  // without a deadlock.
  bool answer(bool ok, const Json& value) {
    std::function<void(bool, const Json&)> r;
    {
      std::lock_guard lock(mu);
      if (answered) return false;
      answered = true;
      r = std::move(reply);
    }
    if (r) r(ok, value);
    return true;
  }
  // A call dropped without an answer is rejected here, so the page does not wait for ever. An
  // exception leaving a destructor would end the program, hence the empty catch.
  ~Shared() {
    bool open;
    {
      std::lock_guard lock(mu);
      open = !answered;
    }
    if (open) {
      try {
        answer(false, Json(kNoAnswerError));
      } catch (...) {
      }
    }
  }
};

Invoke::Invoke(std::string command, Json args, std::string window_label,
               std::function<void(bool ok, const Json& value)> reply)
    : s_(std::make_shared<Shared>()) {
  s_->command = std::move(command);
  s_->args = std::move(args);
  s_->window_label = std::move(window_label);
  s_->reply = std::move(reply);
}
// Defaulted here and not in the header, where Shared is incomplete.
Invoke::~Invoke() = default;
Invoke::Invoke(Invoke&&) noexcept = default;
Invoke& Invoke::operator=(Invoke&& o) noexcept {
  if (this != &o) s_ = std::move(o.s_);  // an unanswered call being replaced is rejected
  return *this;
}

namespace {
// A moved-from Invoke has no Shared, and its accessors return references. These objects live as
// long as the program, so such a reference never dangles.
const std::string kEmpty;
const Json kNull;
}  // namespace

const std::string& Invoke::command() const { return s_ ? s_->command : kEmpty; }
const Json& Invoke::args() const { return s_ ? s_->args : kNull; }
const std::string& Invoke::window_label() const { return s_ ? s_->window_label : kEmpty; }
void Invoke::resolve(const Json& value) {
  if (s_) s_->answer(true, value);
}
void Invoke::reject(const std::string& message) {
  if (s_) s_->answer(false, Json(message));
}
bool Invoke::answered() const {
  // A moved-from Invoke counts as answered: nothing can be answered through it any more.
  if (!s_) return true;
  std::lock_guard lock(s_->mu);
  return s_->answered;
}

// Window ------------------------------------------------------------------------------------

Result Window::deliver_event(const std::string& event, const Json& payload,
                             const std::string& source_label) {
  return eval(dispatch_script(event, payload, source_label));
}

// Builds the script that hands an event to the page. The leading test makes it do nothing in a
// page without the receiving object. Event "tick" with payload 1 and no source ends in
// __dispatch("tick",1,null).
std::string dispatch_script(const std::string& event, const Json& payload,
                            const std::string& source_label) {
  // Non-ASCII characters are escaped, so line separators inside a string cannot break the script.
  // Invalid UTF-8 is replaced, where the default handler would throw.
  auto js = [](const Json& j) { return j.dump(-1, ' ', true, Json::error_handler_t::replace); };
  return fmt::format("window.__MARLIX__&&window.__MARLIX__.__dispatch({},{},{})", js(Json(event)),
                     js(payload), source_label.empty() ? "null" : js(Json(source_label)));
}

// AppCore -----------------------------------------------------------------------------------

AppCore::AppCore() {
  note_program_at_start();  // taken now, before an upgrade can replace the file
  // hardware_concurrency may return 0 when the number is unknown; the pool gets at least 4 threads
  // in that case too.
  unsigned hw = std::max(4u, std::thread::hardware_concurrency());
  workers_ = std::make_unique<asio::thread_pool>(hw);
  // A pool of its own for tasks that wait, so they cannot take up the threads of the short ones.
  blocking_ = std::make_unique<asio::thread_pool>(16);
}

// stop drops tasks that have not begun, and join waits for the running ones. On a pool thread both
// pools are leaked on purpose, because destroying a pool would join it as well.
AppCore::~AppCore() {
  workers_->stop();
  blocking_->stop();
  if (t_in_pool) {
    // The last handle went away on one of our own pool threads: a pool cannot join itself.
    (void)workers_.release();
    (void)blocking_.release();
    return;
  }
  workers_->join();
  blocking_->join();
}

// The caller shares ownership, so the window object stays valid even if it is forgotten meanwhile.
// An unknown label gives null.
std::shared_ptr<Window> AppCore::window(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// A snapshot, so callers can go through the windows without holding the lock.
std::vector<std::shared_ptr<Window>> AppCore::windows() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [_, w] : windows_) out.push_back(w);
  return out;
}

std::expected<std::shared_ptr<Window>, std::string> AppCore::create_window(
    const WindowConfig& cfg) {
  if (cfg.label.empty()) return std::unexpected("a window needs a label");
  // Other threads hand the work to the main thread and block until it is done. The caller must not
  // hold anything the main thread is waiting for. The promise is shared because a std::function
  // has to be copyable.
  if (!on_main_thread()) {
    auto done =
        std::make_shared<std::promise<std::expected<std::shared_ptr<Window>, std::string>>>();
    auto fut = done->get_future();
    auto self = shared_from_this();
    post([self, cfg, done] { done->set_value(self->create_window(cfg)); });
    return fut.get();
  }
  {
    // The lock covers only the check and is released before the backend is called, so window
    // lookups during creation do not deadlock. Creation reaches this point on the main thread
    // alone, so no other thread can claim the label in between.
    std::lock_guard lock(mu_);
    if (windows_.contains(cfg.label))
      return std::unexpected(
          fmt::format("a window with the label \"{}\" already exists", cfg.label));
  }
  auto w = backend->create_window(cfg);
  if (!w) return w;
  std::lock_guard lock(mu_);
  // Entered only after the backend has succeeded, so a failed creation leaves the label free.
  windows_[cfg.label] = *w;
  return w;
}

// The way for windows a page asks for: the address is checked first. The label comes from the
// page, so the log gets it escaped and shortened.
std::expected<std::shared_ptr<Window>, std::string> AppCore::create_page_window(
    const WindowConfig& cfg) {
  if (!page_may_open_window(cfg.url)) {
    MLOG_WARN(kLog, "refused a window for the address {} (label {})", log_text::address(cfg.url),
              log_text::escaped(cfg.label, 80));
    return std::unexpected("a page may open only the recording window and document viewers");
  }
  return create_window(cfg);
}

// Tells the backend whether to keep the window open, which is true only for a close request the
// handler prevented. If the handler throws, the error is logged and the event still takes its
// course.
bool AppCore::window_event(Window& w, WindowEventKind kind) {
  WindowEvent ev{kind};
  if (on_window_event) {
    try {
      on_window_event(w, ev);
    } catch (const std::exception& e) {
      MLOG_ERROR(kLog, "window-event handler failed: {}", e.what());
    }
  }
  // After the handler, so that it can still find the window by its label.
  if (kind == WindowEventKind::Destroyed) forget_window(w.label());
  return kind == WindowEventKind::CloseRequested && ev.close_prevented;
}

void AppCore::forget_window(const std::string& label) {
  std::shared_ptr<Window> gone;  // released outside the lock
  // Must stay below gone: locals are destroyed in reverse order, so the mutex is free again when
  // the window's destructor may run.
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it != windows_.end()) {
    gone = std::move(it->second);
    windows_.erase(it);
  }
}

// Delivers to the windows first, then to the listeners on the calling thread. The matching
// handlers are collected under the lock and called without it, so a handler may itself listen or
// unlisten. One removed after the collection still gets this event; the shared pointer keeps it
// alive.
void AppCore::emit(const std::string& event, const Json& payload, const std::string& source) {
  for (auto& w : windows()) (void)w->deliver_event(event, payload, source);
  std::vector<std::shared_ptr<std::function<void(const Json&)>>> fns;
  {
    std::lock_guard lock(mu_);
    for (auto& [_, l] : listeners_)
      if (l.event == event) fns.push_back(l.fn);
  }
  for (auto& f : fns) {
    try {
      (*f)(payload);
    } catch (const std::exception& e) {
      MLOG_ERROR(kLog, "listener of {} failed: {}", event, e.what());
    }
  }
}

// Reaches the one window and not the listeners. An unknown label is ignored.
void AppCore::emit_to(const std::string& label, const std::string& event, const Json& payload,
                      const std::string& source) {
  if (auto w = window(label)) (void)w->deliver_event(event, payload, source);
}

ListenerId AppCore::listen(const std::string& event, std::function<void(const Json&)> handler) {
  ListenerId id = next_listener_++;
  std::lock_guard lock(mu_);
  listeners_[id] = {event, std::make_shared<std::function<void(const Json&)>>(std::move(handler))};
  return id;
}

void AppCore::unlisten(ListenerId id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

// Offers the call to the dispatcher, then to the built-in services if the name begins with
// "plugin:", and otherwise rejects it as not found.
void AppCore::route_invoke(Invoke inv) {
  AppHandle h = handle();
  // Copied, because inv may be moved away before the name is needed for the log or the rejection.
  const std::string command = inv.command();
  try {
    // True means the dispatcher has taken charge of the call, including its answer.
    if (dispatcher && dispatcher(h, inv)) return;
    if (command.starts_with("plugin:")) {
      ipc::handle_service_command(*this, std::move(inv));
      return;
    }
  } catch (...) {
    const auto caught = exception_text::current();
    MLOG_ERROR(kLog, "command {} threw: {}", log_text::escaped(command, 128),
               exception_text::describe(caught));
    // A call already handed on is answered when its last holder lets it go.
    inv.reject(caught.message.value_or("command failed"));
    return;
  }
  inv.reject(not_found_error(command));
}

void AppCore::post(std::function<void()> fn) { backend->post(std::move(fn)); }
bool AppCore::on_main_thread() const { return backend->on_main_thread(); }

namespace {

// What escaped a task, handed to the failure report with its type.
void report_task_failure(const TaskFailureHandler& failure, const std::string& thread) {
  // Reads the exception being handled, so this may be called only from inside a catch block.
  const auto caught = exception_text::current();
  if (failure) failure(thread, caught.message.value_or("<unbekannt>"), caught.type);
}

}  // namespace

// An exception leaving a pool thread would end the program; here it becomes a report. The thread's
// own name is preferred to the one passed in.
void AppCore::run_guarded(const std::string& thread, const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    report_task_failure(on_task_failure, threads::current_name().value_or(thread));
  }
}

void AppCore::spawn(std::function<void()> fn) {
  // A weak pointer, so a queued task does not keep the core alive; if the core is gone by then,
  // the task is skipped. While it runs, the task holds a strong reference, which can turn out to
  // be the last one.
  std::weak_ptr<AppCore> weak = weak_from_this();
  asio::post(*workers_, [weak, fn = std::move(fn)] {
    t_in_pool = true;
    if (auto self = weak.lock()) {
      self->run_guarded("<unbenannt>", fn);
    }
  });
}

// Same rules as spawn, but on the pool for work that waits.
void AppCore::spawn_blocking(std::function<void()> fn) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  asio::post(*blocking_, [weak, fn = std::move(fn)] {
    t_in_pool = true;
    if (auto self = weak.lock()) {
      self->run_guarded("<unbenannt>", fn);
    }
  });
}

void AppCore::spawn_task(const std::string& name, std::function<void()> fn) {
  // Copied into the thread, which does not hold the core: unlike a pool task, this one runs even
  // when the core has gone.
  auto failure = on_task_failure;
  std::string err;
  bool ok = threads::spawn_named(
      name,
      [name, fn = std::move(fn), failure] {
        try {
          fn();
        } catch (...) {
          report_task_failure(failure, name);
        }
      },
      &err);
  // A thread that cannot be started is only logged; the caller is not told and fn never runs.
  if (!ok) MLOG_ERROR(kLog, "thread {} could not be started: {}", name, err);
}

// A failing handler is logged, so that start and exit carry on.
void AppCore::run_event(RunEventKind kind, int code) {
  if (!on_run_event_) return;
  AppHandle h = handle();
  try {
    on_run_event_(h, RunEvent{kind, code});
  } catch (const std::exception& e) {
    MLOG_ERROR(kLog, "run-event handler failed: {}", e.what());
  }
}

void AppCore::request_exit(int code) {
  auto self = shared_from_this();
  post([self, code] {
    // Only the first request counts: exit(0) followed by exit(3) quits with 0, and ExitRequested
    // is reported once.
    if (self->exiting_.exchange(true)) return;
    self->run_event(RunEventKind::ExitRequested, code);
    self->backend->quit(code);
  });
}

void AppCore::request_restart() {
  // The new start shows what is shown now (a start at login hides the window, a restart after
  // an update the user started from the window shows it).
  auto main = window("main");
  // 1 for visible, 0 for hidden, -1 when there is no main window. Recorded before the exit is
  // requested, because finish reads it after the loop has ended.
  restart_shown_ = main ? (main->is_visible() ? 1 : 0) : -1;
  restart_ = true;
  request_exit(0);
}

bool AppCore::begin(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  return backend->claim_instance();
}

// The windows exist before the set-up step runs, so setup can look them up. Ready is reported only
// when both have succeeded.
void AppCore::on_ready() {
  for (const auto& cfg : context.windows) {
    auto w = create_window(cfg);
    if (!w) {
      std::fprintf(stderr, "error while creating the window \"%s\": %s\n", cfg.label.c_str(),
                   w.error().c_str());
      // Marks the exit as under way, so a later request_exit cannot replace the code 1 and no
      // ExitRequested is reported.
      exiting_ = true;
      backend->quit(1);
      return;
    }
  }
  if (setup) {
    AppHandle h = handle();
    Result r;
    try {
      r = setup(h);
    } catch (...) {
      // A set-up step that throws is treated like one that returns an error.
      r = std::unexpected(exception_text::describe(exception_text::current()));
    }
    if (!r) {
      // Once the step has attached the log, its end is an error there, not a line of standard
      // error passed on as information.
      if (logging::attached())
        MLOG_ERROR(kLog, "error while running the set-up step: {}", r.error());
      else
        std::fprintf(stderr, "error while running the set-up step: %s\n", r.error().c_str());
      exiting_ = true;
      backend->quit(1);
      return;
    }
  }
  run_event(RunEventKind::Ready);
}

int AppCore::finish(int code) {
  // Exit is reported before a restart, so handlers can finish their work while this process still
  // runs.
  run_event(RunEventKind::Exit, code);
  if (restart_) {
    const int shown = restart_shown_;
    // Without a recorded visibility the new process is given none, rather than a guess.
    backend->restart_process(
        restart_args(args, shown < 0 ? std::nullopt : std::optional<bool>(shown == 1)));
  }
  return code;
}

// Returns when the loop has ended. A second start never enters the loop and reports no run event.
int AppCore::run(RunEventHandler on_run_event) {
  // The running instance was asked to reopen (or could not be reached: said, and an error).
  if (!begin(std::move(on_run_event))) return backend->second_start_code();
  return finish(backend->run_loop([this] { on_ready(); }));
}

void AppCore::set_menu(const std::vector<MenuItem>& bar,
                       std::function<void(AppHandle&, const std::string&)> on_item,
                       const std::vector<MenuItem>& status_menu) {
  // The core owns the backend, which receives this callback; a strong pointer in it would form a
  // cycle that keeps the core alive.
  std::weak_ptr<AppCore> weak = weak_from_this();
  auto fn = [weak, on_item = std::move(on_item)](const std::string& id) {
    auto self = weak.lock();
    if (!self || !on_item) return;
    AppHandle h = self->handle();
    try {
      on_item(h, id);
    } catch (const std::exception& e) {
      MLOG_ERROR(kLog, "menu handler failed for {}: {}", id, e.what());
    }
  };
  auto apply = [&] {
    backend->set_menu(bar, fn);
    backend->set_status_menu(status_menu);
  };
  if (on_main_thread()) {
    apply();
  } else {
    // The posted function uses locals of this call by reference, so the wait below is required:
    // returning earlier would leave it with dangling references.
    auto self = shared_from_this();
    std::promise<void> done;
    post([&] {
      apply();
      done.set_value();
    });
    done.get_future().wait();
  }
}

std::shared_ptr<CheckHandle> AppCore::check_item(const std::string& id) {
  return backend->check_item(id);
}

// AppHandle ---------------------------------------------------------------------------------

std::shared_ptr<Window> AppHandle::window(const std::string& label) const {
  return core_->window(label);
}
std::vector<std::shared_ptr<Window>> AppHandle::windows() const { return core_->windows(); }
std::expected<std::shared_ptr<Window>, std::string> AppHandle::create_window(
    const WindowConfig& cfg) const {
  return core_->create_window(cfg);
}
void AppHandle::emit(const std::string& event, const Json& payload) const {
  core_->emit(event, payload);
}
void AppHandle::emit_to(const std::string& label, const std::string& event,
                        const Json& payload) const {
  core_->emit_to(label, event, payload);
}
ListenerId AppHandle::listen(const std::string& event,
                             std::function<void(const Json&)> handler) const {
  return core_->listen(event, std::move(handler));
}
void AppHandle::unlisten(ListenerId id) const { core_->unlisten(id); }

// These accessors return references into the core, valid only as long as the core lives.
const Paths& AppHandle::paths() const { return core_->paths; }
const PackageInfo& AppHandle::package_info() const { return core_->context.package; }
const Context& AppHandle::context() const { return core_->context; }
const Services& AppHandle::services() const { return core_->services; }
const std::vector<std::string>& AppHandle::args() const { return core_->args; }

void AppHandle::run_on_main_thread(std::function<void()> fn) const { core_->post(std::move(fn)); }
bool AppHandle::on_main_thread() const { return core_->on_main_thread(); }
void AppHandle::spawn(std::function<void()> fn) const { core_->spawn(std::move(fn)); }
void AppHandle::spawn_blocking(std::function<void()> fn) const {
  core_->spawn_blocking(std::move(fn));
}
void AppHandle::spawn_task(const std::string& thread_name, std::function<void()> fn) const {
  core_->spawn_task(thread_name, std::move(fn));
}
void AppHandle::set_menu(const std::vector<MenuItem>& bar,
                         std::function<void(AppHandle&, const std::string& id)> on_item,
                         const std::vector<MenuItem>& status_menu) const {
  core_->set_menu(bar, std::move(on_item), status_menu);
}
std::shared_ptr<CheckHandle> AppHandle::check_item(const std::string& id) const {
  return core_->check_item(id);
}
// Only asks for the end: the exit is posted to the main thread.
void AppHandle::exit(int code) const { core_->request_exit(code); }
void AppHandle::restart() const { core_->request_restart(); }

// Builder -----------------------------------------------------------------------------------

struct Builder::Parts {
  // Settings gathered until build, which copies them, so the same Builder can build again.
  Services services;
  WindowEventHandler on_window_event;
  CommandDispatcher dispatcher;
  SetupFn setup;
  std::vector<std::string> args;
  // When left unset, build derives the paths from the package identifier.
  std::optional<Paths> paths;
  TaskFailureHandler on_task_failure;
};

Builder::Builder() : p_(std::make_shared<Parts>()) {}
Builder& Builder::services(Services s) {
  p_->services = std::move(s);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler h) {
  p_->on_window_event = std::move(h);
  return *this;
}
Builder& Builder::dispatcher(CommandDispatcher d) {
  p_->dispatcher = std::move(d);
  return *this;
}
Builder& Builder::setup(SetupFn f) {
  p_->setup = std::move(f);
  return *this;
}
Builder& Builder::args(std::vector<std::string> argv) {
  p_->args = std::move(argv);
  return *this;
}
Builder& Builder::paths(Paths p) {
  p_->paths = std::move(p);
  return *this;
}
Builder& Builder::on_task_failure(TaskFailureHandler f) {
  p_->on_task_failure = std::move(f);
  return *this;
}

std::expected<AppHandle, std::string> Builder::build(Context ctx,
                                                     std::unique_ptr<Backend> backend) {
  if (!backend) return std::unexpected("no window backend");
  auto core = std::make_shared<AppCore>();
  // Must come before the next line, which moves ctx away together with the identifier.
  core->paths = p_->paths ? *p_->paths : Paths::for_identifier(ctx.package.identifier);
  core->context = std::move(ctx);
  core->services = p_->services;
  core->args = p_->args;
  core->dispatcher = p_->dispatcher;
  core->setup = p_->setup;
  core->on_window_event = p_->on_window_event;
  core->on_task_failure = p_->on_task_failure;
  // Without a handler of its own the program still gets escaped exceptions in the log.
  if (!core->on_task_failure) {
    core->on_task_failure = [](const std::string& thread, const std::string& what,
                               const std::string& type) {
      MLOG_ERROR("app_lib", "PANIC in Thread '{}': {} ({})", thread, what, type);
    };
  }
  core->backend = std::move(backend);
  // Last, so that the backend meets a core whose settings and handlers are all in place.
  core->backend->attach(core);
  return AppHandle(core);
}

int run(AppHandle app, RunEventHandler on_run_event) {
  // An empty handle has no core to run and gives exit code 1.
  if (!app) return 1;
  return app.core()->run(std::move(on_run_event));
}

}  // namespace shell
