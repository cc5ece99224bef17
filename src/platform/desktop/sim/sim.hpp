// Scripted desktop backends for tests: the test sets what the system reports and reads back
// what was asked of it. The manual clock runs in virtual time.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/desktop.hpp"

namespace desktop::sim {

class Processes : public ProcessSource {
 public:
  std::optional<std::vector<ProcessObject>> process_objects() override;
  void set(std::vector<ProcessObject> list);
  void set_unreadable();  // the next lists are none until set() again
  // A capturing process with an identifier.
  static ProcessObject capturing(std::int32_t pid, std::string bundle_id);
  int queries() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::vector<ProcessObject>> list_ = std::vector<ProcessObject>{};
  int queries_ = 0;
};

class Windows : public WindowSource {
 public:
  std::optional<std::vector<WindowInfo>> windows(bool on_screen_only) override;
  void set(std::vector<WindowInfo> list);
  void set_unavailable();
  // An ordinary visible window of 800 x 600 on layer 0.
  static WindowInfo window(std::int64_t number, std::string owner, std::string title = "",
                           bool on_screen = true);
  int queries() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::vector<WindowInfo>> list_ = std::vector<WindowInfo>{};
  int queries_ = 0;
};

class ScreenAccessSim : public ScreenAccess {
 public:
  explicit ScreenAccessSim(bool granted = false) : granted_(granted) {}
  bool preflight() override;
  void request() override;
  int requests() const;

 private:
  mutable std::mutex mu_;
  bool granted_;
  int requests_ = 0;
};

class Urls : public UrlHandler {
 public:
  bool scheme_handled(const std::string& scheme) override;
  std::expected<void, std::string> open(const std::string& url) override;
  void add_scheme(std::string scheme);
  void fail_opening(std::string url);  // open() of exactly this address fails
  std::vector<std::string> opened() const;
  std::vector<std::string> probed() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> schemes_;
  std::set<std::string> failing_;
  std::vector<std::string> opened_;
  std::vector<std::string> probed_;
};

class Monitors : public MonitorSource {
 public:
  explicit Monitors(std::optional<Monitor> m = std::nullopt) : m_(m) {}
  std::optional<Monitor> primary() override;
  void set(std::optional<Monitor> m);

 private:
  std::mutex mu_;
  std::optional<Monitor> m_;
};

// Virtual time. sleep_for blocks until the test has advanced the clock past the sleeper's
// deadline; the test waits for the sleepers it expects, so every step is deterministic.
class ManualClock : public Clock {
 public:
  bool sleep_for(std::chrono::milliseconds d) override;
  // Advances virtual time by d and wakes every sleeper that is due.
  void advance(std::chrono::milliseconds d);
  // Blocks until every sleeper that is due has woken and at least n threads sleep again (a
  // real-time safety limit of 20 s against a hung test; false then).
  bool wait_sleepers(int n);
  // advance(d), then wait_sleepers(n).
  bool step(std::chrono::milliseconds d, int n);
  // Wakes every sleeper with false, now and later.
  void shutdown();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::milliseconds now_{0};
  std::multiset<std::chrono::milliseconds> deadlines_;
  bool down_ = false;
};

// Virtual time that never blocks: each sleep is added up and returns at once; on_sleep (when
// set) runs with the number of the sleep (1, 2, ...) before it returns.
class InstantClock : public Clock {
 public:
  bool sleep_for(std::chrono::milliseconds d) override;
  std::chrono::milliseconds elapsed() const;
  int sleeps() const;
  std::function<void(int)> on_sleep;

 private:
  mutable std::mutex mu_;
  std::chrono::milliseconds elapsed_{0};
  int sleeps_ = 0;
};

// A platform of scripted backends that the test keeps hold of.
struct Rig {
  std::shared_ptr<Processes> processes = std::make_shared<Processes>();
  std::shared_ptr<Windows> windows = std::make_shared<Windows>();
  std::shared_ptr<ScreenAccessSim> screen_access = std::make_shared<ScreenAccessSim>();
  std::shared_ptr<Urls> urls = std::make_shared<Urls>();
  std::shared_ptr<Monitors> monitors = std::make_shared<Monitors>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // With `other` in place of the manual clock where given.
  std::shared_ptr<Platform> platform(std::shared_ptr<Clock> other = nullptr) const;
};

}  // namespace desktop::sim
