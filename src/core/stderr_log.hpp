// Standard error on its way into the log. WebKit's web and network processes (and whatever
// else this process starts) inherit standard error and write their messages there; start()
// puts a pipe in its place and a reader thread logs every line under the target "stderr".
// The original standard error stays with the logging's crash line and takes the lines itself
// while the log is not attached or the reader is gone.
#pragma once

#include <spdlog/common.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace stderr_log {

inline constexpr std::size_t kMaxLine = 4096;
inline constexpr const char* kTarget = "stderr";

// Cuts a stream of bytes into lines: "\n" (or "\r\n") ends one, a longer run than `max` bytes
// goes out in pieces of `max`, empty lines are dropped.
class LineSplitter {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit LineSplitter(std::size_t max = kMaxLine) : max_(max) {}
  void feed(std::string_view bytes, const Sink& line);
  // What is left without a line end (at the end of the stream).
  void finish(const Sink& line);

 private:
  void emit(const Sink& line);
  std::size_t max_;
  std::string pending_;
};

// Warn for the markers of GLib and WebKit ("WARNING", "CRITICAL", "ERROR"), else info.
spdlog::level::level_enum level_of(std::string_view line);

// Replaces fd 2 by the pipe (inherited by every process started from now on) and starts the
// reader "stderr-log". Once per process; false when it cannot, standard error then stays as it is.
bool start();
// The original standard error while the pipe stands in for it, else -1 (fd 2 is then the
// original). Programs the user opens get this one: they outlive us, and a pipe nobody reads any
// more would fail their writes (or kill them with SIGPIPE) once we have ended.
int original_fd();
// Puts the original standard error back on fd 2, logs what the pipe still holds and ends the
// reader; before the process replaces its image and at exit. Safe to call more than once.
// False when the reader did not finish in time (what it still held may be lost).
bool stop();

// The one way the program ends: writes `line` (when not empty) to standard error after
// everything written there before, takes what the pipe still holds into the log (or onto the
// terminal while no log is attached), hands standard error back and ends the process.
[[noreturn]] void exit_with(int code, std::string_view line = {});

}  // namespace stderr_log
