#include "core/stderr_log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/thread_name.hpp"

namespace stderr_log {

void LineSplitter::emit(const Sink& line) {
  if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
  if (!pending_.empty()) line(pending_);
  pending_.clear();
}

void LineSplitter::feed(std::string_view bytes, const Sink& line) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const auto take =
        std::min(end == std::string_view::npos ? bytes.size() : end, max_ - pending_.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (!bytes.empty() && bytes.front() == '\n') {
      bytes.remove_prefix(1);
      emit(line);
    } else if (pending_.size() >= max_) {
      emit(line);
    }
  }
}

void LineSplitter::finish(const Sink& line) { emit(line); }

spdlog::level::level_enum level_of(std::string_view line) {
  for (std::string_view marker : {"WARNING", "CRITICAL", "ERROR"})
    if (line.find(marker) != std::string_view::npos) return spdlog::level::warn;
  return spdlog::level::info;
}

namespace {

struct Relay {
  int original = -1;       // the original standard error (close-on-exec)
  int read_end = -1;       // the pipe's read end (close-on-exec, non-blocking)
  int wake[2] = {-1, -1};  // tells the reader to take what is left and end
  bool started = false;    // start() ran (once per process)
  bool running = false;
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::thread thread;
};

// Never destroyed: a reader left behind by stop() may still use it while the process ends.
Relay& relay() {
  static Relay* r = new Relay;
  return *r;
}
std::mutex g_control;  // start() and stop()

void put(std::string_view line) {
  if (logging::attached()) {
    logging::get(kTarget)->log(level_of(line), "{}", log_text::escaped(line, kMaxLine));
    return;
  }
  std::string out(line);
  out += '\n';
  logging::write_all(relay().original, out.data(), out.size());
}

// Reads until told to end (or every writer is gone); holds no lock while it waits or reads.
void read_loop(Relay& r) {
  LineSplitter split;
  char buf[4096];
  // Takes what the pipe holds now; true at its end.
  auto drain = [&] {
    for (;;) {
      const ssize_t n = ::read(r.read_end, buf, sizeof buf);
      if (n > 0) {
        split.feed(std::string_view(buf, static_cast<std::size_t>(n)), put);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n == 0;
    }
  };
  for (;;) {
    pollfd fds[2] = {{r.read_end, POLLIN, 0}, {r.wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && drain()) break;
    if (fds[1].revents) {
      drain();
      break;
    }
  }
  split.finish(put);
}

}  // namespace

bool start() {
  std::lock_guard control(g_control);
  Relay& r = relay();
  if (r.started) return false;
  r.started = true;
  const int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (original < 0) return false;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    ::close(original);
    return false;
  }
  if (::pipe2(r.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    for (int fd : {original, p[0], p[1]}) ::close(fd);
    return false;
  }
  ::fcntl(p[0], F_SETFL, O_NONBLOCK);
  r.original = original;
  r.read_end = p[0];
  try {
    r.thread = std::thread([&r] {
      threads::set_name("stderr-log");
      try {
        read_loop(r);
      } catch (...) {
      }
      // A reader that is gone hands standard error back, so that nothing written later is lost
      // (at a stop() this has happened already).
      ::dup2(r.original, STDERR_FILENO);
      {
        std::lock_guard lk(r.mu);
        r.ended = true;
      }
      r.cv.notify_all();
    });
  } catch (const std::system_error&) {
    for (int fd : {original, p[0], p[1], r.wake[0], r.wake[1]}) ::close(fd);
    return false;
  }
  // The crash line and the logger's own complaints go to the terminal, never into the pipe.
  logging::use_stderr(original);
  // dup2 leaves the new fd 2 without close-on-exec: every child inherits the pipe.
  ::dup2(p[1], STDERR_FILENO);
  ::close(p[1]);
  r.running = true;
  return true;
}

int original_fd() {
  std::lock_guard control(g_control);
  return relay().running ? relay().original : -1;
}

bool stop() {
  std::lock_guard control(g_control);
  Relay& r = relay();
  if (!r.running) return true;
  r.running = false;
  ::dup2(r.original, STDERR_FILENO);
  logging::use_stderr(STDERR_FILENO);
  logging::write_all(r.wake[1], "x", 1);
  bool ended;
  {
    std::unique_lock lk(r.mu);
    ended = r.cv.wait_for(lk, std::chrono::seconds(1), [&] { return r.ended; });
  }
  if (ended) {
    r.thread.join();
    ::close(r.read_end);
  } else {
    r.thread.detach();  // stuck in the logger: left to the end of the process
  }
  return ended;
}

void exit_with(int code, std::string_view line) {
  std::string out(line);
  if (!out.empty() && out.back() != '\n') out += '\n';
  // Into the pipe while it stands, behind the lines already in it.
  logging::write_all(STDERR_FILENO, out.data(), out.size());
  // A reader that did not finish may have dropped it: then it goes to the terminal itself.
  if (!stop()) logging::write_all(STDERR_FILENO, out.data(), out.size());
  std::exit(code);
}

}  // namespace stderr_log
