#include "shell/headless/headless.hpp"

#include <brotli/encode.h>

#include <cstdlib>
#include <future>
#include <system_error>

namespace shell::headless {

// HeadlessWindow -----------------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, WindowConfig cfg)
    : backend_(backend), cfg_(std::move(cfg)), visible_(cfg_.visible) {
  focused_ = cfg_.visible && cfg_.focus;
}

Result HeadlessWindow::note(const std::string& call) {
  calls_.push_back(call);
  if (destroyed_ || failing_) return std::unexpected("window not found: " + cfg_.label);
  return {};
}

std::string HeadlessWindow::label() const { return cfg_.label; }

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

Result HeadlessWindow::close() {
  if (!backend_.on_main_thread()) {
    auto self = shared_from_this();
    backend_.post([self] { (void)self->close(); });
    return {};
  }
  {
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
  auto self = shared_from_this();
  if (auto r = change("destroy", [&] { destroyed_ = true; visible_ = focused_ = false; }); !r) return r;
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
  return change("set_size", [&] { cfg_.width = width; cfg_.height = height; });
}
Result HeadlessWindow::set_position(double x, double y) {
  return change("set_position", [&] { cfg_.x = x; cfg_.y = y; });
}
Result HeadlessWindow::set_min_size(std::optional<double> w, std::optional<double> h) {
  return change("set_min_size", [&] { cfg_.min_width = w; cfg_.min_height = h; });
}
Result HeadlessWindow::set_max_size(std::optional<double> w, std::optional<double> h) {
  return change("set_max_size", [&] { cfg_.max_width = w; cfg_.max_height = h; });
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

class HeadlessCheck : public CheckHandle {
 public:
  explicit HeadlessCheck(bool on) : on_(on) {}
  void set_checked(bool checked) override { on_ = checked; }
  bool is_checked() const override { return on_; }

 private:
  std::atomic<bool> on_;
};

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
  if (!fail_create_label.empty() && cfg.label == fail_create_label)
    return std::unexpected("the window could not be created: " + cfg.label);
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

bool HeadlessBackend::on_main_thread() const {
  std::lock_guard lock(mu_);
  return main_id_ == std::this_thread::get_id();
}

void HeadlessBackend::become_main_thread() {
  std::lock_guard lock(mu_);
  main_id_ = std::this_thread::get_id();
}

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
  checks_.clear();
  collect_checks(menu_, checks_);
}

std::shared_ptr<CheckHandle> HeadlessBackend::check_item(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = checks_.find(id);
  return it == checks_.end() ? nullptr : it->second;
}

void HeadlessBackend::restart_process(const std::vector<std::string>& args) {
  std::lock_guard lock(mu_);
  restarted_ = args;
}

std::vector<MenuItem> HeadlessBackend::menu() const {
  std::lock_guard lock(mu_);
  return menu_;
}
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

// Fakes --------------------------------------------------------------------------------------

std::expected<void, std::string> FakeOpener::open_url(const std::string& url) {
  std::lock_guard lock(mu);
  if (fail) return std::unexpected(*fail);
  log.push_back(url);
  return {};
}
std::expected<void, std::string> FakeOpener::open_path(const std::string& path) {
  return open_url(path);
}
std::vector<std::string> FakeOpener::opened() const {
  std::lock_guard lock(mu);
  return log;
}

std::expected<void, std::string> FakeNotifier::notify(const std::string& title,
                                                      const std::string& body) {
  std::lock_guard lock(mu);
  if (fail) return std::unexpected(*fail);
  log.push_back({title, body});
  return {};
}
std::vector<FakeNotifier::Sent> FakeNotifier::sent() const {
  std::lock_guard lock(mu);
  return log;
}

std::expected<bool, std::string> FakeAutostart::is_enabled() {
  std::lock_guard lock(mu);
  ++query_calls;
  if (fail_query) return std::unexpected(*fail_query);
  return enabled;
}
std::expected<void, std::string> FakeAutostart::enable() {
  std::lock_guard lock(mu);
  ++enable_calls;
  if (fail_enable) return std::unexpected(*fail_enable);
  enabled = true;
  return {};
}
std::expected<void, std::string> FakeAutostart::disable() {
  std::lock_guard lock(mu);
  ++disable_calls;
  if (fail_disable) return std::unexpected(*fail_disable);
  enabled = false;
  return {};
}

std::optional<std::string> FakeDialogs::open_file(const std::string&) {
  std::lock_guard lock(mu);
  return std::exchange(next_open, std::nullopt);
}
std::optional<std::string> FakeDialogs::save_file(const std::string&) {
  std::lock_guard lock(mu);
  return std::exchange(next_save, std::nullopt);
}
void FakeDialogs::message(const std::string& title, const std::string& text) {
  std::lock_guard lock(mu);
  messages.emplace_back(title, text);
}

std::expected<std::optional<UpdateInfo>, std::string> FakeUpdater::check() {
  std::lock_guard lock(mu);
  if (fail_check) return std::unexpected(*fail_check);
  return available;
}
std::expected<void, std::string> FakeUpdater::download_and_install(
    const UpdateInfo& info, std::function<void(std::uint64_t, std::uint64_t)> progress) {
  {
    std::lock_guard lock(mu);
    if (fail_install) return std::unexpected(*fail_install);
  }
  if (progress) {
    progress(50, 100);
    progress(100, 100);
  }
  std::lock_guard lock(mu);
  installed.push_back(info.version);
  return {};
}

Services Fakes::services() const {
  return Services{opener, dialogs, notifier, updater, autostart};
}

Context test_context() {
  Context c;
  c.package = {"marlix", "0.2.9", "test", "com.tannerby.marlix"};
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "marlix";
  main.width = 1240;
  main.height = 780;
  main.min_width = 360;
  main.min_height = 400;
  c.windows = {main};
  return c;
}

// FixtureAssets ------------------------------------------------------------------------------

FixtureAssets::FixtureAssets(const std::map<std::string, std::string>& files) {
  for (const auto& [key, body] : files) {  // a std::map is sorted, as the table must be
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, body.size(),
                               reinterpret_cast<const std::uint8_t*>(body.data()), &size, out.data()))
      throw std::runtime_error("brotli compression failed");
    out.resize(size);
    keys_.push_back(key);
    blobs_.push_back(std::move(out));
  }
  for (std::size_t i = 0; i < keys_.size(); ++i)
    entries_.push_back({keys_[i], blobs_[i], files.at(keys_[i]).size()});
  table_ = AssetTable(entries_);
}

// TestApp ------------------------------------------------------------------------------------

TestApp::TestApp(Configure configure, Context ctx, std::vector<std::string> args) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "marlix-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder for the test app");
  root = tmpl;
  Paths p;
  p.config_dir = root / "config";
  p.data_dir = root / "data";
  p.cache_dir = root / "cache";
  p.log_dir = root / "data" / "logs";
  p.temp_dir = root / "tmp";
  std::filesystem::create_directories(p.temp_dir);

  Builder b;
  b.services(fakes.services()).paths(p).args(std::move(args));
  if (configure) configure(b);
  auto be = std::make_unique<HeadlessBackend>();
  backend = be.get();
  auto built = b.build(std::move(ctx), std::move(be));
  if (!built) throw std::runtime_error(built.error());
  app = *built;
}

TestApp::~TestApp() {
  if (running_) {
    if (manual_) {
      app.core()->request_exit(0);
      pump();
      app.core()->finish(backend->exit_code());
    } else {
      app.exit(0);
      if (loop_.joinable()) loop_.join();
    }
  }
  if (loop_.joinable()) loop_.join();
  app = AppHandle();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

void TestApp::start(RunEventHandler on_run_event) {
  running_ = true;
  auto handler = [this, on_run_event](AppHandle& h, const RunEvent& e) {
    if (on_run_event) on_run_event(h, e);
    if (e.kind == RunEventKind::Ready) {
      std::lock_guard lock(mu_);
      ready_ = true;
      cv_.notify_all();
    }
  };
  AppHandle a = app;
  loop_ = std::thread([this, a, handler] {
    int code = shell::run(a, handler);
    std::lock_guard lock(mu_);
    code_ = code;
    ended_ = true;
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ready_ || ended_; });
}

int TestApp::stop(int code) {
  if (!running_) return code_;
  if (manual_) {
    app.core()->request_exit(code);
    pump();
    code_ = app.core()->finish(backend->exit_code());
    running_ = false;
    return code_;
  }
  app.exit(code);
  return wait_exit();
}

int TestApp::wait_exit() {
  if (manual_) {
    pump();
    if (backend->quit_requested() && running_) {
      code_ = app.core()->finish(backend->exit_code());
      running_ = false;
    }
    return code_;
  }
  if (loop_.joinable()) loop_.join();
  running_ = false;
  return code_;
}

void TestApp::boot(RunEventHandler on_run_event) {
  manual_ = running_ = true;
  backend->become_main_thread();
  if (!app.core()->begin(std::move(on_run_event))) {
    running_ = false;
    return;
  }
  app.core()->on_ready();
}

std::size_t TestApp::pump() { return backend->pump(); }

void TestApp::on_main(std::function<void()> fn) {
  if (manual_ || app.on_main_thread()) {
    fn();
    return;
  }
  std::promise<void> done;
  app.run_on_main_thread([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

Answer TestApp::invoke(const std::string& label, const std::string& command, Json args) {
  auto result = std::make_shared<std::promise<Answer>>();
  auto fut = result->get_future();
  Invoke inv(command, std::move(args), label, [result](bool ok, const Json& v) {
    result->set_value(Answer{ok, v});
  });
  auto core = app.core()->shared_from_this();
  auto shared = std::make_shared<Invoke>(std::move(inv));
  auto route = [core, shared] { core->route_invoke(std::move(*shared)); };
  if (manual_) {
    route();
    while (fut.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) pump();
    return fut.get();
  }
  app.run_on_main_thread(route);
  return fut.get();
}

void TestApp::click_menu(const std::string& id) {
  on_main([&] {
    if (auto h = backend->menu_handler()) h(id);
  });
}

void TestApp::close_window(const std::string& label) {
  on_main([&] {
    if (auto w = app.window(label)) (void)w->close();
  });
}

void TestApp::reopen() {
  on_main([&] { app.core()->run_event(RunEventKind::Reopen); });
}

std::shared_ptr<HeadlessWindow> TestApp::window(const std::string& label) const {
  for (auto& w : backend->all_windows())
    if (w->label() == label && !w->destroyed()) return w;
  return nullptr;
}

}  // namespace shell::headless
