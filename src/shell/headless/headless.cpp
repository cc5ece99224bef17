/*
 * Simulates windows, menu and main loop in memory. A window notes the calls made on it and changes
 * plain fields under its own mutex; the backend keeps the task queue, the menu and the window list
 * under another. Closing and destroying belong to the main thread: from elsewhere they are posted
 * to the queue, which run_loop() or pump() drains. Tasks and core events run with no lock held
 * here, so they may call back into windows and backend.
 */
#include "shell/headless/headless.hpp"

#include <cstdlib>
#include <future>
#include <system_error>

namespace shell::headless {

// HeadlessWindow -----------------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, WindowConfig cfg)
    : backend_(backend), cfg_(std::move(cfg)), visible_(cfg_.visible) {
  // Reads cfg_, as cfg has been moved from. A window created hidden does not start focused, even
  // when its config asks for focus.
  focused_ = cfg_.visible && cfg_.focus;
}

// The caller must hold mu_. The call is recorded before the check, so refused calls show up in
// calls() too.
Result HeadlessWindow::note(const std::string& call) {
  calls_.push_back(call);
  if (destroyed_ || failing_) return std::unexpected("window not found: " + cfg_.label);
  return {};
}

std::string HeadlessWindow::label() const { return cfg_.label; }

// `apply` runs with mu_ held, and the mutex is not recursive: it may touch fields but must not
// call a method that locks.
template <class F>
Result HeadlessWindow::change(const char* call, F apply) {
  std::lock_guard lock(mu_);
  auto r = note(call);
  if (r) apply();
  return r;
}

Result HeadlessWindow::show() {
  return change("show", [&] { visible_ = true; });
}

Result HeadlessWindow::hide() {
  return change("hide", [&] { visible_ = focused_ = false; });
}

// Off the main thread the answer is success at once, whatever the posted close later meets; the
// captured `self` keeps the window alive until then. On the main thread the core may veto, and the
// window stays open. Without a veto calls() shows "close", then "destroy".
Result HeadlessWindow::close() {
  if (!backend_.on_main_thread()) {
    auto self = shared_from_this();
    backend_.post([self] { (void)self->close(); });
    return {};
  }
  {
    // The lock ends with this block, before the core hears of the close: a handler that asks the
    // window for its state would otherwise deadlock.
    std::lock_guard lock(mu_);
    if (auto r = note("close"); !r) return r;
  }
  auto core = backend_.core();
  bool vetoed = core && core->window_event(*this, WindowEventKind::CloseRequested);
  if (vetoed) return {};
  return destroy();
}

Result HeadlessWindow::destroy() {
  if (!backend_.on_main_thread()) {
    auto self = shared_from_this();
    backend_.post([self] { (void)self->destroy(); });
    return {};
  }
  // Keeps the window alive through the Destroyed event, even if a handler drops other references.
  // A second destroy() fails in change(), so the event is not sent twice.
  auto self = shared_from_this();
  if (auto r = change("destroy",
                      [&] {
                        destroyed_ = true;
                        visible_ = focused_ = false;
                      });
      !r)
    return r;
  if (auto core = backend_.core()) core->window_event(*this, WindowEventKind::Destroyed);
  return {};
}

Result HeadlessWindow::set_focus() {
  return change("set_focus", [&] { focused_ = true; });
}
Result HeadlessWindow::unminimize() {
  return change("unminimize", [&] { minimized_ = false; });
}
Result HeadlessWindow::eval(const std::string& script) {
  return change("eval", [&] { scripts_.push_back(script); });
}
Result HeadlessWindow::set_size(double width, double height) {
  return change("set_size", [&] {
    cfg_.width = width;
    cfg_.height = height;
  });
}
Result HeadlessWindow::set_position(double x, double y) {
  return change("set_position", [&] {
    cfg_.x = x;
    cfg_.y = y;
  });
}
// An empty value clears that limit. The limits are only stored: the current width and height are
// not adjusted to them.
Result HeadlessWindow::set_min_size(std::optional<double> w, std::optional<double> h) {
  return change("set_min_size", [&] {
    cfg_.min_width = w;
    cfg_.min_height = h;
  });
}
Result HeadlessWindow::set_max_size(std::optional<double> w, std::optional<double> h) {
  return change("set_max_size", [&] {
    cfg_.max_width = w;
    cfg_.max_height = h;
  });
}
Result HeadlessWindow::set_always_on_top(bool on) {
  return change("set_always_on_top", [&] { cfg_.always_on_top = on; });
}
Result HeadlessWindow::set_visible_on_all_workspaces(bool on) {
  return change("set_visible_on_all_workspaces", [&] { cfg_.visible_on_all_workspaces = on; });
}
Result HeadlessWindow::set_decorations(bool on) {
  return change("set_decorations", [&] { cfg_.decorations = on; });
}

bool HeadlessWindow::is_visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}
bool HeadlessWindow::is_focused() const {
  std::lock_guard lock(mu_);
  return focused_;
}
bool HeadlessWindow::is_minimized() const {
  std::lock_guard lock(mu_);
  return minimized_;
}
std::string HeadlessWindow::url() const {
  std::lock_guard lock(mu_);
  return cfg_.url;
}
WindowConfig HeadlessWindow::config() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

// Fails under the same conditions as the other messages, but is kept in events_ only and leaves no
// entry in calls().
Result HeadlessWindow::deliver_event(const std::string& event, const Json& payload,
                                     const std::string& source_label) {
  std::lock_guard lock(mu_);
  if (destroyed_ || failing_) return std::unexpected("window not found: " + cfg_.label);
  events_.push_back({event, payload, source_label});
  return {};
}

std::vector<std::string> HeadlessWindow::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
std::vector<std::string> HeadlessWindow::scripts() const {
  std::lock_guard lock(mu_);
  return scripts_;
}
std::vector<HeadlessWindow::Event> HeadlessWindow::events() const {
  std::lock_guard lock(mu_);
  return events_;
}
bool HeadlessWindow::destroyed() const {
  std::lock_guard lock(mu_);
  return destroyed_;
}
// Stands for the user's action, not a message from the program, so nothing is noted. Minimising
// drops the focus, and restoring does not bring it back.
void HeadlessWindow::set_minimized(bool on) {
  std::lock_guard lock(mu_);
  minimized_ = on;
  if (on) focused_ = false;
}
void HeadlessWindow::set_failing(bool on) {
  std::lock_guard lock(mu_);
  failing_ = on;
}

// HeadlessBackend ----------------------------------------------------------------------------

namespace {

// Atomic because handles are given out and then used without the backend's lock.
class HeadlessCheck : public CheckHandle {
 public:
  explicit HeadlessCheck(bool on) : on_(on) {}
  void set_checked(bool checked) override { on_ = checked; }
  bool is_checked() const override { return on_; }

 private:
  std::atomic<bool> on_;
};

// Walks submenus as well, each item before its children. When an id occurs twice, the check item
// visited last takes the entry.
void collect_checks(const std::vector<MenuItem>& items,
                    std::map<std::string, std::shared_ptr<CheckHandle>>& out) {
  for (const auto& m : items) {
    if (m.kind == MenuItem::Kind::Check) out[m.id] = std::make_shared<HeadlessCheck>(m.checked);
    collect_checks(m.children, out);
  }
}

}  // namespace

std::expected<std::shared_ptr<Window>, std::string> HeadlessBackend::create_window(
    const WindowConfig& cfg) {
  // An empty fail_create_label means no simulated failure, so a window with an empty label can
  // still be created.
  if (!fail_create_label.empty() && cfg.label == fail_create_label)
    return std::unexpected("the window could not be created: " + cfg.label);
  // The window keeps a plain reference to this backend, which must outlive it.
  auto w = std::make_shared<HeadlessWindow>(*this, cfg);
  std::lock_guard lock(mu_);
  windows_.push_back(w);
  return w;
}

void HeadlessBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

// Until a thread has been named main, main_id_ matches no running thread: the answer is false
// everywhere, and close() or destroy() only queue.
bool HeadlessBackend::on_main_thread() const {
  std::lock_guard lock(mu_);
  return main_id_ == std::this_thread::get_id();
}

void HeadlessBackend::become_main_thread() {
  std::lock_guard lock(mu_);
  main_id_ = std::this_thread::get_id();
}

// `ready` runs before the first queued task. Quit is tested ahead of the queue, so tasks still
// waiting are not run: if `ready` posts one and calls quit(3), the loop returns 3 without running
// it.
int HeadlessBackend::run_loop(std::function<void()> ready) {
  become_main_thread();
  ready();
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (quit_) return code_;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

// Never waits and pays no heed to quit. Tasks run in order, including those added meanwhile: with
// two queued and the first posting another, it returns 3.
std::size_t HeadlessBackend::pump() {
  std::size_t n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return n;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++n;
  }
}

void HeadlessBackend::quit(int code) {
  {
    std::lock_guard lock(mu_);
    // The first code wins: quit(2) followed by quit(0) leaves 2.
    if (!quit_) code_ = code;
    quit_ = true;
  }
  cv_.notify_all();
}

bool HeadlessBackend::quit_requested() const {
  std::lock_guard lock(mu_);
  return quit_;
}

int HeadlessBackend::exit_code() const {
  std::lock_guard lock(mu_);
  return code_;
}

void HeadlessBackend::set_menu(const std::vector<MenuItem>& bar,
                               std::function<void(const std::string& id)> on_item) {
  std::lock_guard lock(mu_);
  menu_ = bar;
  on_item_ = std::move(on_item);
  // The handles are rebuilt from the new menu. One fetched earlier stays usable but no longer
  // belongs to the current menu.
  checks_.clear();
  collect_checks(menu_, checks_);
}

std::shared_ptr<CheckHandle> HeadlessBackend::check_item(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = checks_.find(id);
  return it == checks_.end() ? nullptr : it->second;
}

// Starts nothing, only records the arguments. An empty list still differs from "never asked",
// which restarted_with() reports as no value.
void HeadlessBackend::restart_process(const std::vector<std::string>& args) {
  std::lock_guard lock(mu_);
  restarted_ = args;
}

std::vector<MenuItem> HeadlessBackend::menu() const {
  std::lock_guard lock(mu_);
  return menu_;
}
// Returns a copy, so the caller runs the handler without the lock and the handler may call the
// backend.
std::function<void(const std::string&)> HeadlessBackend::menu_handler() const {
  std::lock_guard lock(mu_);
  return on_item_;
}
std::vector<std::shared_ptr<HeadlessWindow>> HeadlessBackend::all_windows() const {
  std::lock_guard lock(mu_);
  return windows_;
}
std::optional<std::vector<std::string>> HeadlessBackend::restarted_with() const {
  std::lock_guard lock(mu_);
  return restarted_;
}

}  // namespace shell::headless
