/*
 * Each backend keeps its scripted state and its record of calls behind a mutex of its own, so a
 * test thread can set and read them while the code under test calls in. Setters replace or extend
 * the state, queries answer with copies, and counters or lists record what was asked. The manual
 * clock ties sleeping threads and the test together through one condition variable. Rig puts the
 * shared backends into a Platform, so the test and the code under test work on the same objects.
 */
#include "platform/desktop/sim/sim.hpp"

namespace desktop::sim {

std::optional<std::vector<ProcessObject>> Processes::process_objects() {
  std::lock_guard lk(mu_);
  // Counted even when the answer is none, so failed readings show up in queries() too.
  ++queries_;
  return list_;
}
void Processes::set(std::vector<ProcessObject> list) {
  std::lock_guard lk(mu_);
  list_ = std::move(list);
}
void Processes::set_unreadable() {
  std::lock_guard lk(mu_);
  list_.reset();
}
ProcessObject Processes::capturing(std::int32_t pid, std::string bundle_id) {
  return ProcessObject{pid, true, std::move(bundle_id)};
}
int Processes::queries() const {
  std::lock_guard lk(mu_);
  return queries_;
}

std::optional<std::vector<WindowInfo>> Windows::windows(bool on_screen_only) {
  std::lock_guard lk(mu_);
  ++queries_;
  // None stands for a list that cannot be read and stays distinct from an empty list, which is a
  // successful answer.
  if (!list_) return std::nullopt;
  if (!on_screen_only) return list_;
  std::vector<WindowInfo> out;
  for (const auto& w : *list_)
    if (w.on_screen) out.push_back(w);
  return out;
}
void Windows::set(std::vector<WindowInfo> list) {
  std::lock_guard lk(mu_);
  list_ = std::move(list);
}
void Windows::set_unavailable() {
  std::lock_guard lk(mu_);
  list_.reset();
}
WindowInfo Windows::window(std::int64_t number, std::string owner, std::string title,
                           bool on_screen) {
  WindowInfo w;
  w.owner = std::move(owner);
  w.title = std::move(title);
  w.layer = 0;
  w.alpha = 1.0;
  w.bounds = Bounds{0, 0, 800, 600};
  w.number = number;
  w.on_screen = on_screen;
  return w;
}
int Windows::queries() const {
  std::lock_guard lk(mu_);
  return queries_;
}

bool ScreenAccessSim::preflight() {
  std::lock_guard lk(mu_);
  return granted_;
}
void ScreenAccessSim::request() {
  std::lock_guard lk(mu_);
  // Only counts: the answer of preflight() stays what the constructor was given.
  ++requests_;
}
int ScreenAccessSim::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

bool Urls::scheme_handled(const std::string& scheme) {
  std::lock_guard lk(mu_);
  // Recorded before the lookup, so unknown schemes and repeated probes are listed as well, in call
  // order.
  probed_.push_back(scheme);
  return schemes_.count(scheme) > 0;
}
std::expected<void, std::string> Urls::open(const std::string& url) {
  std::lock_guard lk(mu_);
  // A refused address returns before it is recorded; opened() therefore lists successful calls
  // only.
  if (failing_.count(url)) return std::unexpected(std::string("refused"));
  opened_.push_back(url);
  return {};
}
void Urls::add_scheme(std::string scheme) {
  std::lock_guard lk(mu_);
  schemes_.insert(std::move(scheme));
}
void Urls::fail_opening(std::string url) {
  std::lock_guard lk(mu_);
  failing_.insert(std::move(url));
}
std::vector<std::string> Urls::opened() const {
  std::lock_guard lk(mu_);
  return opened_;
}
std::vector<std::string> Urls::probed() const {
  std::lock_guard lk(mu_);
  return probed_;
}

std::optional<Monitor> Monitors::primary() {
  std::lock_guard lk(mu_);
  return m_;
}
void Monitors::set(std::optional<Monitor> m) {
  std::lock_guard lk(mu_);
  m_ = m;
}

bool ManualClock::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  if (down_) return false;
  const auto deadline = now_ + d;
  // A multiset, because two threads may share a deadline. The iterator lets each sleeper later
  // remove exactly its own entry.
  auto it = deadlines_.insert(deadline);
  // Tells wait_sleepers that one more thread sleeps. The wait below gives up the mutex, so the
  // clock can be advanced meanwhile.
  cv_.notify_all();
  cv_.wait(lk, [&] { return down_ || now_ >= deadline; });
  deadlines_.erase(it);
  cv_.notify_all();
  return !down_;
}
void ManualClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lk(mu_);
  now_ += d;
  cv_.notify_all();
}
bool ManualClock::wait_sleepers(int n) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(20), [&] {
    // A sleeper stays in the set until it has really woken. After sleep_for(100 ms) at time 0 and
    // advance(100 ms), its entry 100 <= 100 is still due, so it is not mistaken for a thread that
    // sleeps again.
    bool due = !deadlines_.empty() && *deadlines_.begin() <= now_;
    return !due && static_cast<int>(deadlines_.size()) >= n;
  });
}
bool ManualClock::step(std::chrono::milliseconds d, int n) {
  advance(d);
  return wait_sleepers(n);
}
void ManualClock::shutdown() {
  std::lock_guard lk(mu_);
  down_ = true;
  cv_.notify_all();
}

bool InstantClock::sleep_for(std::chrono::milliseconds d) {
  int n;
  {
    std::lock_guard lk(mu_);
    elapsed_ += d;
    n = ++sleeps_;
  }
  // Called after the lock is released, so the callback may itself ask for elapsed() or sleeps().
  if (on_sleep) on_sleep(n);
  return true;
}
std::chrono::milliseconds InstantClock::elapsed() const {
  std::lock_guard lk(mu_);
  return elapsed_;
}
int InstantClock::sleeps() const {
  std::lock_guard lk(mu_);
  return sleeps_;
}

std::shared_ptr<Platform> Rig::platform(std::shared_ptr<Clock> other) const {
  auto p = std::make_shared<Platform>();
  p->processes = processes;
  p->windows = windows;
  p->screen_access = screen_access;
  p->urls = urls;
  p->monitors = monitors;
  p->clock = other ? other : std::shared_ptr<Clock>(clock);
  return p;
}

}  // namespace desktop::sim
