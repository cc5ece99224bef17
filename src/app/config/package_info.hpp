// The program's identity and its main window: one definition, read by the built-in context
// and by the tests' context alike.
#pragma once

#include "build_settings.hpp"
#include "shell/types.hpp"

namespace config {

inline shell::PackageInfo package_info() {
  return {.name = build_settings::kPackageName,
          .version = build_settings::kVersion,
          .description = build_settings::kDescription,
          .identifier = build_settings::kAppId};
}

inline shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "marlix";
  w.width = 1240;
  w.height = 780;
  w.min_width = 360;
  w.min_height = 400;
  w.visible = true;
  w.focus = true;
  w.background_throttling = false;
  return w;
}

}  // namespace config
