#include "shell/restart.hpp"

#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/process_umask.hpp"
#include "core/stderr_log.hpp"
#include "shell/backend.hpp"

namespace shell {

namespace {

// The program's file as it was when the process started. After a package upgrade
// /proc/self/exe still leads to the old image, which the upgrade has deleted; the path leads to
// the installed program.
const std::string& program_at_start() {
  static const std::string path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
  }();
  return path;
}

}  // namespace

void note_program_at_start() { (void)program_at_start(); }

std::vector<std::string> restart_args(const std::vector<std::string>& args,
                                      std::optional<bool> main_shown) {
  if (!main_shown || args.empty()) return args;
  std::vector<std::string> out{args.front()};
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] != "--autostart") out.push_back(args[i]);
  // The start at login is the start with the main window hidden.
  if (!*main_shown) out.push_back("--autostart");
  return out;
}

void Backend::restart_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  if (copy.empty()) copy.push_back("marlix");
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new image starts clean: no descriptor of the old one (log files, the helpers' sockets,
  // pipes of a spawn still in flight) survives into it and keeps old helpers alive.
  // The new image gets the terminal's standard error, not a pipe whose reader ends with exec.
  stderr_log::stop();
  // The new image starts as this one was started: its own make_private() keeps the same mask.
  ::umask(process_umask::started_with());
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  const std::string& installed = program_at_start();
  if (!installed.empty() && ::access(installed.c_str(), X_OK) == 0)
    ::execv(installed.c_str(), argv.data());
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "restart failed: could not start the program again\n");
}

}  // namespace shell
