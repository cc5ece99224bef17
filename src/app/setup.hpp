// The set-up step: log, crash report, start line, heartbeat, menu bar, first-run launch at
// login, the background services, and the start at login hidden.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "shell/app.hpp"

namespace setup {

struct Options {
  std::chrono::seconds heartbeat_interval{300};
  bool log_to_stdout = true;
  // The long-lived services of the meeting and upload subsystems, started in this order.
  std::vector<std::function<void(shell::AppHandle)>> background;
};

shell::Result run(shell::AppHandle& app, const Options& options);

// "PANIC in Thread '<name>': <message> @ <place>"; the place is "<unbekannt>:0" where the
// crash tells none, else the frames it came from.
std::string panic_line(const std::string* thread_name, const std::string* message,
                       const std::string& place);

// Installs the crash report in front of the handler that is installed now.
void install_crash_report();

// Launch at login on the first start; never fails.
void first_run_autostart(shell::AppHandle& app);

}  // namespace setup
