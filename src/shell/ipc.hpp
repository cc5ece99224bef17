// The shell's own service commands, called by pages as "plugin:<service>|<command>".
//
// Each call is checked against the capability of the context: the calling window's label must
// match one of its window patterns and "<service>|<command>" must be listed. The commands and
// their argument keys are rows of one table (web/src/shell/service-commands.json lists them for
// the pages); what some of them take inside a key and answer:
//   window|*  {label?}: the window the call works on, by default the caller
//   webview|create_webview_window  {options: {label, url, title?, width?, height?, minWidth?,
//     minHeight?, maxWidth?, maxHeight?, x?, y?, center?, visible?, focus?, resizable?,
//     decorations?, alwaysOnTop?, skipTaskbar?}}
//   event|listen -> id (the page's listeners live in the page)
//   log|log {level: 1..5 (trace..error) or "trace".."error", message, location?}
//   notification|notify {options: {title, body?}}
//   notification|is_permission_granted -> true, request_permission / permission_state -> "granted"
//   dialog|open, dialog|save -> path | null
//   shell|open {path}  (the context's opener pattern and the opener scope)
//   updater|configured -> whether the build names an update source (without one nothing is checked)
//   updater|check -> null | {version, notes, date}
//   updater|download_and_install -> null; progress reaches the calling window as the events
//     "updater://progress" {downloaded, total} and "updater://finished" {version}
//   app|version, name, identifier, app_version -> text
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/command_rows.hpp"

namespace shell {
class AppCore;
}

namespace shell::ipc {

inline constexpr const char* kShellVersion = "1.0.0";  // the shell's own version

struct ServiceName {
  std::string service;  // "window"
  std::string command;  // "show"
  std::string key() const { return service + "|" + command; }
};

// "plugin:window|show" -> {window, show}; none for anything else.
std::optional<ServiceName> parse_service_command(std::string_view name);

// One service command: its full name ("plugin:window|show"), the argument keys its body reads,
// each required or optional, and the body, which answers the call exactly once. The pages' list
// web/src/shell/service-commands.json names the same commands and keys.
struct ServiceRow {
  std::string_view name;
  commands::Keys keys;
  std::function<void(AppCore&, Invoke&, const commands::Args&)> body;
};

// The table of the service commands.
const std::vector<ServiceRow>& service_rows();

// Answers the call exactly once: the result, the not-allowed error or the not-found error.
void handle_service_command(AppCore& core, Invoke inv);

}  // namespace shell::ipc
