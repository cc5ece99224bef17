/*
 * Builds the capability of the pages: the windows it covers, the service commands they may call,
 * and the scopes for files and opened links. Each command is one flat "service|name" string that
 * add() appends to the same list. build_context() takes the result into the application context.
 */
#include <string>
#include <vector>

#include "app/config/built_in_context.hpp"

namespace config {
namespace {

// Appends one entry per name to what `out` already holds, so calls add up: service "dialog" with
// "message", "open" and "save" gives "dialog|message", "dialog|open" and "dialog|save". Duplicates
// are not filtered.
void add(std::vector<std::string>& out, const std::string& service,
         std::initializer_list<const char*> names) {
  for (const char* n : names) out.push_back(service + "|" + n);
}

}  // namespace

shell::Capability capability() {
  shell::Capability c;
  // The labels must match those the windows are created with; "main" is the one set in
  // main_window(). The last entry is a pattern for labels that start with "viewer-", the others
  // are whole labels.
  c.windows = {"main", "meeting-toast", "recap", "recording", "vorbereiten", "viewer-*"};
  // A reference, so every add() below writes straight into the capability that is returned.
  auto& k = c.commands;
  add(k, "app",
      {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
       "supports_multiple_windows", "version", "app_version"});
  add(k, "dialog", {"message", "open", "save"});
  add(k, "event", {"emit", "emit_to", "listen", "unlisten"});
  // Reading, listing, creating folders and writing text are named here; there is no entry for
  // removing or renaming. The paths are narrowed separately by fs_scope.
  add(k, "fs",
      {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
       "read_text_file_lines_next", "write_text_file"});
  add(k, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  add(k, "log", {"log"});
  add(k, "menu",
      {"append",
       "create_default",
       "get",
       "insert",
       "is_checked",
       "is_enabled",
       "items",
       "new",
       "popup",
       "prepend",
       "remove",
       "remove_at",
       "set_accelerator",
       "set_as_app_menu",
       "set_as_help_menu_for_nsapp",
       "set_as_window_menu",
       "set_as_windows_menu_for_nsapp",
       "set_checked",
       "set_enabled",
       "set_icon",
       "set_text",
       "text"});
  // "register_listener" is also granted for "app"; the service prefix keeps the two apart, so each
  // service needs its own entry.
  add(k, "notification",
      {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
       "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
       "register_action_types", "register_listener", "remove_active", "request_permission",
       "show"});
  add(k, "path",
      {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
       "resolve_directory"});
  add(k, "process", {"exit", "restart"});
  add(k, "resources", {"close"});
  add(k, "shell", {"open"});
  add(k, "tray",
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
       "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
       "set_title", "set_tooltip", "set_visible"});
  add(k, "updater", {"check", "configured", "download", "download_and_install", "install"});
  add(k, "webview",
      {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
       "webview_size"});
  // There is no "hide" entry: the menu code hides windows itself, through the window object and
  // not through a page command.
  add(k, "window",
      {"activity_name",
       "available_monitors",
       "close",
       "current_monitor",
       "cursor_position",
       "get_all_windows",
       "inner_position",
       "inner_size",
       "internal_toggle_maximize",
       "is_always_on_top",
       "is_closable",
       "is_decorated",
       "is_enabled",
       "is_focused",
       "is_fullscreen",
       "is_maximizable",
       "is_maximized",
       "is_minimizable",
       "is_minimized",
       "is_resizable",
       "is_visible",
       "monitor_from_point",
       "outer_position",
       "outer_size",
       "primary_monitor",
       "scale_factor",
       "scene_identifier",
       "set_focus",
       "show",
       "start_dragging",
       "theme",
       "title",
       "unminimize"});
  // The one folder the file service may reach, named twice as the two scope entries do.
  c.fs_scope = {"$HOME/Projects/Orvix/.company/**", "$HOME/Projects/Orvix/.company/**"};
  // Separate from the opener_prefixes that build_context() takes from opener_rule; a scheme added
  // here does not appear there.
  c.opener_scope = {"https://**", "http://**", "mailto:**", "msteams:**",
                    "zoommtg:**", "slack:**",  "notion:**"};
  return c;
}

}  // namespace config
