// The shell's own service commands, called by pages as "plugin:<service>|<command>".
//
// Each call is checked against the capability of the context: the calling window's label must
// match one of its window patterns and "<service>|<command>" must be listed. Arguments (JSON
// object keys):
//   window|show, set_focus, unminimize, close, start_dragging, is_visible, is_focused,
//   is_minimized, title,
//     inner_size, outer_size, scale_factor, get_all_windows   {label?}  (default: the caller)
//   webview|create_webview_window  {options: {label, url, title?, width?, height?, minWidth?,
//     minHeight?, maxWidth?, maxHeight?, x?, y?, center?, visible?, focus?, resizable?,
//     decorations?, alwaysOnTop?, skipTaskbar?}}
//   event|emit {event, payload?}   event|emit_to {target | label, event, payload?}
//   event|listen {event} -> id     event|unlisten {eventId}
//   log|log {level: 1..5 (trace..error) or "trace".."error", message, location?}
//   notification|notify {title, body?} or {options: {title, body?}}
//   notification|is_permission_granted -> true, request_permission / permission_state -> "granted"
//   dialog|open, dialog|save {title?} -> path | null;  dialog|message {title?, message}
//   shell|open {path | url}        (the context's opener pattern and the opener scope)
//   process|exit {code?}  process|restart
//   updater|configured -> whether the build names an update source (without one nothing is checked)
//   updater|check -> null | {version, notes, date}
//   updater|download_and_install -> null; progress reaches the calling window as the events
//     "updater://progress" {downloaded, total} and "updater://finished" {version}
//   app|version, name, identifier, app_version -> text
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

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

// Answers the call exactly once: the result, the not-allowed error or the not-found error.
void handle_service_command(AppCore& core, Invoke inv);

}  // namespace shell::ipc
