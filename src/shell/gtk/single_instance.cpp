#include "shell/gtk/single_instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

std::filesystem::path SingleInstance::default_path(const std::string& identifier) {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  if (rt && *rt && std::filesystem::path(rt).is_absolute())
    return std::filesystem::path(rt) / (identifier + ".instance");
  return std::filesystem::temp_directory_path() /
         (identifier + "-" + std::to_string(::getuid()) + ".instance");
}

bool SingleInstance::claim(bool reopen) {
  sockaddr_un addr;
  if (!make_address(path_, addr)) return true;  // no usable path: run without the guard
  int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c >= 0) {
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string msg = reopen ? "reopen\n" : "started\n";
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

std::string SingleInstance::accept_message() {
  if (fd_ < 0) return {};
  int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return {};
  // Only a process of the same user may ask.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    ::close(c);
    return {};
  }
  timeval tv{1, 0};
  ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[16] = {};
  ssize_t n = ::read(c, buf, sizeof buf - 1);
  ::close(c);
  std::string msg(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (msg == "reopen\n" || msg == "started\n") return msg.substr(0, msg.size() - 1);
  return {};
}

}  // namespace shell::gtk
