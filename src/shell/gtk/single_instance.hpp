// One running process per user and application: a Unix socket in the runtime folder.
// A second start connects, asks the running process to reopen, and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace shell::gtk {

class SingleInstance {
 public:
  explicit SingleInstance(std::filesystem::path socket_path) : path_(std::move(socket_path)) {}
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;

  // "$XDG_RUNTIME_DIR/<identifier>.instance" when that folder is private, else "instance" in a
  // private folder "<identifier>-<uid>" of the temporary folder; empty when there is none.
  static std::filesystem::path default_path(const std::string& identifier);

  // True: this process is the first and now listens. False: another one of this user runs
  // and was told to reopen (or, with reopen false, only that a start happened). The socket
  // lives only in a private folder; a listener of another user is never obeyed.
  bool claim(bool reopen = true);
  // The listening socket (for the main loop), -1 when not claimed.
  int fd() const { return fd_; }
  // Accepts one waiting connection: "reopen", "started", or empty for anything else.
  std::string accept_message();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace shell::gtk
