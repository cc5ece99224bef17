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
  // and was told to reopen (or, with reopen false, only that a start happened), handing it the
  // launcher's startup id, which that one then completes. The socket lives only in a private
  // folder; a listener of another user is never obeyed.
  bool claim(bool reopen = true, const std::string& startup_id = {});
  // The listening socket (for the main loop), -1 when not claimed.
  int fd() const { return fd_; }

  struct Message {
    std::string kind;        // "reopen", "started", or empty for anything else
    std::string startup_id;  // the launcher's id of that start; empty when it had none
  };
  // Accepts one waiting connection.
  Message accept_message();

  // A startup id as the startup-notification protocol's messages may carry it: printable
  // ASCII without spaces, at most kMaxStartupId bytes; anything else is dropped.
  static constexpr std::size_t kMaxStartupId = 256;
  static bool valid_startup_id(const std::string& id);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace shell::gtk
