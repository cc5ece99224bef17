/*
 * Builds an app on a headless backend with fake services, and drives it from a test either with
 * the loop on a thread of its own (start) or by hand on the calling thread (boot and pump). Page
 * calls, menu clicks and window closes run on the main thread while the test waits for them. The
 * loop thread and start() share ready_, ended_ and code_ under mu_. A run still going when the
 * TestApp is destroyed is ended first, then the events the windows got are checked, and only then
 * are the app and its folder let go.
 */
#include "support/test_app.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <set>
#include <system_error>

#include "app/config/package_info.hpp"
#include "support/event_list.hpp"

namespace shell::headless {

// Fakes --------------------------------------------------------------------------------------

std::expected<void, std::string> FakeOpener::open_url(const std::string& url) {
  std::lock_guard lock(mu);
  // A call that fails leaves no entry in the log.
  if (fail) return std::unexpected(*fail);
  log.push_back(url);
  return {};
}
std::expected<void, std::string> FakeOpener::open_path(const std::string& path) {
  // No lock here: open_url takes mu itself, and one thread cannot lock a std::mutex twice. Paths
  // and URLs end up in the same log.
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
  log.push_back({title, body, {}});
  return {};
}
std::expected<void, std::string> FakeNotifier::notify_with_actions(
    const std::string& title, const std::string& body,
    const std::vector<NotificationAction>& buttons,
    std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mu);
  if (fail) return std::unexpected(*fail);
  log.push_back({title, body, buttons});
  // Takes the place of the handler of an earlier notification. A plain notify() leaves it alone,
  // so press() still reaches it afterwards.
  on_action = std::move(handler);
  return {};
}
void FakeNotifier::press(const std::string& id) {
  // The handler is copied under the lock and called after its release: one that sends another
  // notification would otherwise lock mu again on the same thread and hang.
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mu);
    handler = on_action;
  }
  if (handler) handler(id);
}
std::vector<FakeNotifier::Sent> FakeNotifier::sent() const {
  std::lock_guard lock(mu);
  return log;
}

std::expected<bool, std::string> FakeAutostart::is_enabled() {
  std::lock_guard lock(mu);
  // Counted before the failure is looked at, so failed calls count too; enable and disable do the
  // same and leave enabled as it was when they fail.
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
  // An answer serves one call: the exchange empties next_open, so the next call returns nullopt
  // unless the test sets it again.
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
    // The lock covers only the look at fail_install, so the progress callback runs without it and
    // may use this fake. The version is recorded under a second lock, after the last progress
    // report.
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

Services Fakes::services() const { return Services{opener, dialogs, notifier, updater, autostart}; }

Context test_context() {
  Context c;
  c.package = config::package_info();
  c.windows = {config::main_window()};
  return c;
}

// FixtureAssets ------------------------------------------------------------------------------

FixtureAssets::FixtureAssets(const std::map<std::string, std::string>& files) {
  for (const auto& [key, body] : files) {  // a std::map is sorted, as the table must be
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
    // Goes in as the room in out and comes back as the number of bytes written, hence the resize
    // after the call.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, body.size(),
                               reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                               out.data()))
      throw std::runtime_error("brotli compression failed");
    out.resize(size);
    keys_.push_back(key);
    blobs_.push_back(std::move(out));
  }
  // A second pass, once keys_ and blobs_ have stopped growing: an entry that refers to a key or
  // blob would dangle if a later push_back moved it. The last field is the size before
  // compression.
  for (std::size_t i = 0; i < keys_.size(); ++i)
    entries_.push_back({keys_[i], blobs_[i], files.at(keys_[i]).size()});
  table_ = AssetTable(entries_);
}

// TestApp ------------------------------------------------------------------------------------

TestApp::TestApp(Configure configure, Context ctx, std::vector<std::string> args) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "marlix-test-XXXXXX").string();
  // mkdtemp creates the folder and writes its unique name over the six X in tmpl, which is why the
  // string's own buffer is passed.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder for the test app");
  root = tmpl;
  Paths p;
  p.config_dir = root / "config";
  p.data_dir = root / "data";
  p.cache_dir = root / "cache";
  p.log_dir = root / "data" / "logs";
  p.temp_dir = root / "tmp";
  // Of the folders in p only this one is created here; the others are just names so far.
  std::filesystem::create_directories(p.temp_dir);

  Builder b;
  b.services(fakes.services()).paths(p).args(std::move(args));
  if (configure) configure(b);
  auto be = std::make_unique<HeadlessBackend>();
  // Taken before the move, which leaves be null. The pointer is good only while the app keeps the
  // backend.
  backend = be.get();
  auto built = b.build(std::move(ctx), std::move(be));
  if (!built) throw std::runtime_error(built.error());
  app = *built;
}

void TestApp::check_events() const {
  if (!backend || !check_events_against_list) return;
  std::set<std::string> seen;  // an event sent to every window is reported once
  for (const auto& window : backend->all_windows())
    for (const auto& e : window->events())
      if (auto why = test_support::event_mismatch(e.event, e.payload);
          why && seen.insert(*why).second)
        ADD_FAILURE() << "an event the windows got does not fit native-events.json: " << *why;
}

TestApp::~TestApp() {
  if (running_) {
    if (manual_) {
      app.core()->request_exit(0);
      // Runs what the exit request may have queued for the main thread, before finish() closes the
      // run.
      pump();
      app.core()->finish(backend->exit_code());
    } else {
      app.exit(0);
      if (loop_.joinable()) loop_.join();
    }
  }
  // Destroying a std::thread that is still joinable would terminate the program.
  if (loop_.joinable()) loop_.join();
  // Reads through backend, which the app owns, so it comes before the handle is dropped, and after
  // the join, when the loop no longer adds events.
  check_events();
  app = AppHandle();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

void TestApp::start(RunEventHandler on_run_event) {
  running_ = true;
  auto handler = [this, on_run_event](AppHandle& h, const RunEvent& e) {
    // The test's handler sees Ready before start() is woken, so its work for that event is done
    // when start() returns.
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
  // ended_ counts as well: a loop that ends without a Ready would otherwise leave the test waiting
  // for good.
  cv_.wait(lock, [&] { return ready_ || ended_; });
}

int TestApp::stop(int code) {
  // Once the run has ended, the stored code is answered and the new one ignored.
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
    // By hand there is one pump and no waiting: without a quit request the app stays running and
    // code_ keeps its earlier value. The look at running_ keeps finish() from being called twice.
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
  // If begin() refuses, the ready step is left out, and with running_ false neither stop() nor the
  // destructor calls finish().
  if (!app.core()->begin(std::move(on_run_event))) {
    running_ = false;
    return;
  }
  app.core()->on_ready();
}

std::size_t TestApp::pump() { return backend->pump(); }

void TestApp::on_main(std::function<void()> fn) {
  // Already on the main thread, fn runs directly: were it queued, the wait below would block the
  // very thread that has to run it.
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
  // A promise takes one value, so a second answer to the same call would throw from set_value.
  Invoke inv(command, std::move(args), label, [result](bool ok, const Json& v) {
    result->set_value(Answer{ok, v});
  });
  auto core = app.core()->shared_from_this();
  // Copies of route share this one Invoke, and routing moves it out, so route may run only once.
  auto shared = std::make_shared<Invoke>(std::move(inv));
  auto route = [core, shared] { core->route_invoke(std::move(*shared)); };
  if (manual_) {
    // Routed at once on the calling thread; work the answer still needs from the main thread runs
    // in the pumps below. A command that never answers keeps this loop going.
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
  // A destroyed window can still be in the backend's list; skipping it lets a newer one with the
  // same label be found.
  for (auto& w : backend->all_windows())
    if (w->label() == label && !w->destroyed()) return w;
  return nullptr;
}

}  // namespace shell::headless
