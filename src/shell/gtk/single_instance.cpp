#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace shell::gtk {

namespace {

bool make_address(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  auto s = p.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) {
    ::close(fd_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  // The lock goes last: a start after it finds no socket of ours left to remove.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

namespace {

// A folder only this user can enter: ours, a real folder (no link), no rights for others.
bool private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// The user id of the process at the other end of a connected socket.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

std::filesystem::path SingleInstance::default_path(const std::string& identifier) {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  if (rt && *rt && std::filesystem::path(rt).is_absolute() && private_folder(rt))
    return std::filesystem::path(rt) / (identifier + ".instance");
  // No private runtime folder: one of our own in the temporary folder. A name someone else
  // took first is no place for our socket.
  auto dir =
      std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!private_folder(dir)) return {};
  return dir / "instance";
}

bool SingleInstance::valid_startup_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxStartupId) return false;
  for (unsigned char c : id)
    if (c <= ' ' || c > '~') return false;
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// Tells the running process about this start and waits for its answer until `deadline`.
// True when it answered.
bool hand_over(const sockaddr_un& addr, const std::string& msg, Clock::time_point deadline,
               bool& connected) {
  connected = false;
  int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c < 0) return false;
  auto left_ms = [&] {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
  };
  // A listener that never accepts (its queue full) must not hold up the start past the deadline.
  timeval tv{left_ms() / 1000, (left_ms() % 1000) * 1000};
  ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(c);
    return false;
  }
  connected = true;
  // Not our own program listening there: never let it decide whether we run. The lock says
  // ours runs, so it counts as not answering.
  bool answered = false;
  if (peer_is_us(c) && ::write(c, msg.data(), msg.size()) == static_cast<ssize_t>(msg.size())) {
    char buf[8] = {};
    std::size_t have = 0;
    while (have < sizeof buf) {
      pollfd p{c, POLLIN, 0};
      int ms = left_ms();
      if (ms == 0 || ::poll(&p, 1, ms) <= 0) break;
      ssize_t n = ::read(c, buf + have, sizeof buf - have);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
      if (std::memchr(buf, '\n', have)) break;
    }
    answered = std::string_view(buf, have).starts_with("ok\n");
  }
  ::close(c);
  return answered;
}

// The lock file beside the socket: a regular file of ours, never a link.
int open_lock(const std::filesystem::path& socket_path) {
  auto lock = socket_path;
  lock += ".lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SingleInstance::Claim SingleInstance::claim(bool reopen, const std::string& startup_id) {
  sockaddr_un addr;
  if (path_.empty() || !private_folder(path_.parent_path()) || !make_address(path_, addr))
    return Claim::First;  // no private place: run without the guard
  int lock = open_lock(path_);
  if (lock < 0) {
    std::fprintf(stderr, "the single-instance lock beside %s cannot be opened: running unguarded\n",
                 path_.c_str());
    return Claim::First;
  }
  std::string msg = reopen ? "reopen" : "started";
  if (valid_startup_id(startup_id)) msg += " " + startup_id;
  msg += "\n";
  const auto deadline = Clock::now() + std::chrono::milliseconds(answer_wait_ms_);
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(lock);
      return Claim::First;
    }
    // Another process holds the lock. It may not listen yet (it took the lock a moment ago),
    // or may just be ending (then the lock is free on the next round).
    bool connected = false;
    if (hand_over(addr, msg, deadline, connected)) {
      ::close(lock);
      return Claim::Handed;
    }
    if (connected || Clock::now() >= deadline) {
      ::close(lock);
      return Claim::NotAnswering;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  lock_fd_ = lock;
  // This process holds the lock: whatever lies at the socket's path is a left-over of an ended
  // one (a socket file) or was put there (an empty folder goes; anything else stays, and this
  // process runs guarded by the lock but without a listener).
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  if (ec) {
    std::fprintf(stderr, "%s is in the way of the single-instance socket: %s\n", path_.c_str(),
                 ec.message().c_str());
    return Claim::First;
  }
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return Claim::First;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return Claim::First;
}

SingleInstance::Message SingleInstance::accept_message() {
  if (fd_ < 0) return {};
  int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return {};
  // Only a process of the same user may ask.
  if (!peer_is_us(c)) {
    ::close(c);
    return {};
  }
  timeval tv{1, 0};
  ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // One line: the kind, then a space and the startup id when the start had one.
  char buf[16 + kMaxStartupId] = {};
  std::size_t have = 0;
  while (have < sizeof buf) {
    ssize_t n = ::read(c, buf + have, sizeof buf - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    if (std::memchr(buf, '\n', have)) break;
  }
  std::string line(buf, have);
  const auto end = line.find('\n');
  if (end == std::string::npos) {
    ::close(c);
    return {};
  }
  // Heard: the other start may end now.
  (void)!::send(c, "ok\n", 3, MSG_NOSIGNAL);
  ::close(c);
  line.resize(end);
  Message m;
  const auto space = line.find(' ');
  m.kind = line.substr(0, space);
  if (m.kind != "reopen" && m.kind != "started") return {};
  if (space != std::string::npos) {
    m.startup_id = line.substr(space + 1);
    if (!valid_startup_id(m.startup_id)) m.startup_id.clear();
  }
  return m;
}

}  // namespace shell::gtk
