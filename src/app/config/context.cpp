/*
 * Defines the program's identity, main window and updater settings from build constants and fixed
 * values, and build_context() puts them together with the capability, assets and opener prefixes.
 */
#include "app/config/context.hpp"

#include "build_settings.hpp"
#include "core/opener_rule.hpp"

namespace config {

shell::PackageInfo package_info() {
  return {.name = build_settings::kPackageName,
          .version = build_settings::kVersion,
          .description = build_settings::kDescription,
          .identifier = build_settings::kAppId};
}

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  // Other code finds the window by this label: the menu handlers look up "main", and capability()
  // lists it.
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

shell::UpdaterConfig updater() {
  shell::UpdaterConfig u;
  if (std::string_view(build_settings::kUpdateEndpoint).size() > 0)
    u.endpoints.push_back(build_settings::kUpdateEndpoint);
  u.pubkey = build_settings::kUpdatePubkey;
  return u;
}

shell::Context build_context() {
  shell::Context ctx;
  ctx.package = package_info();
  ctx.windows = {main_window()};
  ctx.capability = capability();
  // Only the address is stored, so the assets must outlive the context.
  ctx.assets = &shell::embedded_assets();
  ctx.opener_prefixes = opener_rule::default_prefixes();
  ctx.updater = updater();
  return ctx;
}

}  // namespace config
