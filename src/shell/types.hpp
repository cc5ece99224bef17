// Plain data shared by the window shell and its users.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace shell {

using Json = nlohmann::ordered_json;  // keeps the key order records are written in

struct PackageInfo {
  std::string name;     // "marlix"
  std::string version;  // "0.2.9"
  std::string description;
  std::string identifier;  // "com.tannerby.marlix"
};

// Folders named after the application identifier (XDG base directories).
struct Paths {
  std::filesystem::path config_dir;  // $XDG_CONFIG_HOME/<id>
  std::filesystem::path data_dir;    // $XDG_DATA_HOME/<id>
  std::filesystem::path cache_dir;   // $XDG_CACHE_HOME/<id>
  std::filesystem::path log_dir;     // $XDG_DATA_HOME/<id>/logs
  std::filesystem::path temp_dir;    // system temporary folder

  // Resolves the folders from the environment with the usual defaults under $HOME.
  static Paths for_identifier(const std::string& identifier);
};

struct WindowConfig {
  std::string label;
  std::string url;  // page address relative to our scheme ("recording/"), or an absolute address
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;  // none: the window manager places the window
  bool center = false;
  bool visible = true;
  bool focus = true;  // receives focus when shown
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool background_throttling = false;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Blurred };

struct WindowEvent {
  WindowEventKind kind;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen };

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
};

}  // namespace shell
