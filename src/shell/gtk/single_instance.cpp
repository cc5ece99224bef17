#include "shell/gtk/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

bool SingleInstance::claim(bool reopen, const std::string& startup_id) {
  sockaddr_un addr;
  if (path_.empty() || !private_folder(path_.parent_path()) || !make_address(path_, addr))
    return true;  // no private place: run without the guard
  int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c >= 0) {
    timeval tv{2, 0};  // a listener that never accepts must not hold up the start
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (!peer_is_us(c)) {
        // Not our own program listening there: never let it decide whether we run.
        ::close(c);
        return true;
      }
      std::string msg = reopen ? "reopen" : "started";
      if (valid_startup_id(startup_id)) msg += " " + startup_id;
      msg += "\n";
      (void)!::write(c, msg.data(), msg.size());
      ::close(c);
      return false;
    }
    ::close(c);
  }
  // Nobody listens: a left-over socket file of an ended process is replaced.
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return true;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return true;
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
  ::close(c);
  std::string line(buf, have);
  const auto end = line.find('\n');
  if (end == std::string::npos) return {};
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
