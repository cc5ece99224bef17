// The desktop facilities the meeting subsystem asks for: which processes record from a
// microphone, the window list, screen-capture access, opening addresses and the primary
// monitor, plus the clock its loops sleep on. Each has a real backend (linux/) and a scripted
// one for tests (sim/).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::pulse {
class Connection;
}

namespace desktop {

// One process that uses audio. Every field can be unreadable (none), as a process may vanish
// between the list and the query of its properties.
struct ProcessObject {
  std::optional<std::int32_t> pid;
  std::optional<bool> running_input;     // records from a microphone right now
  std::optional<std::string> bundle_id;  // the identifier of the application
};

class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // None when the list cannot be read.
  virtual std::optional<std::vector<ProcessObject>> process_objects() = 0;
};

struct Bounds {
  std::optional<double> x, y, width, height;
};

// One top-level window as the window list reports it.
struct WindowInfo {
  std::optional<std::string> owner;  // owning application's name (raw, not lower-cased)
  std::optional<std::string> title;
  std::optional<std::int64_t> layer;  // 0 for ordinary application windows
  std::optional<double> alpha;        // 0..1
  std::optional<Bounds> bounds;
  std::optional<std::int64_t> number;
  bool on_screen = false;
};

class WindowSource {
 public:
  virtual ~WindowSource() = default;
  // All windows (or only those on screen) without desktop elements; none when no window list
  // is available.
  virtual std::optional<std::vector<WindowInfo>> windows(bool on_screen_only) = 0;
};

class ScreenAccess {
 public:
  virtual ~ScreenAccess() = default;
  virtual bool preflight() = 0;  // may window titles be read
  virtual void request() = 0;    // ask the user (where the system asks at all)
};

class UrlHandler {
 public:
  virtual ~UrlHandler() = default;
  // Whether an application is registered for the scheme (given without ":").
  virtual bool scheme_handled(const std::string& scheme) = 0;
  // Opens the address with its default application; never through a shell.
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

// A monitor in physical pixels with its scale factor.
struct Monitor {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

// The primary monitor in logical points.
struct LogicalRect {
  double x = 0, y = 0, width = 0, height = 0;
};
LogicalRect logical(const Monitor& m);

class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  virtual std::optional<Monitor> primary() = 0;
};

// What the loops sleep on. sleep_for answers false when the clock was shut down (tests); the
// caller then ends its loop.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual bool sleep_for(std::chrono::milliseconds d) = 0;
};

struct Platform {
  std::shared_ptr<ProcessSource> processes;
  std::shared_ptr<WindowSource> windows;
  std::shared_ptr<ScreenAccess> screen_access;
  std::shared_ptr<UrlHandler> urls;
  std::shared_ptr<MonitorSource> monitors;
  std::shared_ptr<Clock> clock;
};

// The real backends: PulseAudio (processes on the program's sound-server connection), X11, GIO
// and the steady clock. `open_url` starts an address's application (see GioUrlHandler::Launch);
// empty: a plain GIO launch.
std::shared_ptr<Platform> linux_platform(
    std::shared_ptr<platform::pulse::Connection> sound,
    std::function<std::expected<void, std::string>(const std::string&)> open_url = {});

}  // namespace desktop
