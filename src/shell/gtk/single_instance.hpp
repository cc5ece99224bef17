// One running process per user and application: a lock on a file in the runtime folder, held
// for the process's life, and beside it a Unix socket the running process listens on. A second
// start finds the lock taken, asks the running process over the socket to reopen, waits for its
// answer, and ends.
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

  enum class Claim {
    First,         // this process holds the lock (and listens when the socket could be made)
    Handed,        // another one of this user runs and answered: it reopens, this one ends
    NotAnswering,  // another one holds the lock but does not answer (stopped or hung)
  };
  // First: this process is the first; the lock is taken atomically, so of two starts at the
  // same moment exactly one is first. Handed: another one of this user runs and was told to
  // reopen (or, with reopen false, only that a start happened), handing it the launcher's
  // startup id, which that one then completes. The lock and socket live only in a private
  // folder; a listener of another user is never obeyed. Without a private folder (or a lock
  // file that cannot be opened) the start runs unguarded: First.
  Claim claim(bool reopen = true, const std::string& startup_id = {});
  // How long a second start waits for the running process's answer (its loop may still be
  // starting).
  static constexpr int kAnswerWaitMs = 15000;
  void set_answer_wait(int ms) { answer_wait_ms_ = ms; }
  // The listening socket (for the main loop), -1 when not claimed.
  int fd() const { return fd_; }

  struct Message {
    std::string kind;        // "reopen", "started", or empty for anything else
    std::string startup_id;  // the launcher's id of that start; empty when it had none
  };
  // Accepts one waiting connection and answers it, so the other start knows it was heard.
  Message accept_message();

  // A startup id as the startup-notification protocol's messages may carry it: printable
  // ASCII without spaces, at most kMaxStartupId bytes; anything else is dropped.
  static constexpr std::size_t kMaxStartupId = 256;
  static bool valid_startup_id(const std::string& id);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int lock_fd_ = -1;
  int answer_wait_ms_ = kAnswerWaitMs;
};

}  // namespace shell::gtk
