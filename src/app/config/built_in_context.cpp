/*
 * Gathers identity, main window, page capability, assets, opener prefixes and updater settings
 * into one shell::Context; app_lib::run() hands build_context to the thread that calls it.
 */
#include "app/config/built_in_context.hpp"

#include "build_settings.hpp"
#include "core/opener_rule.hpp"

namespace config {

shell::UpdaterConfig updater() {
  shell::UpdaterConfig u;
  // An empty endpoint is not added, so `endpoints` then stays empty instead of holding a blank
  // entry.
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
  ctx.assets = &shell::embedded_assets();
  ctx.opener_prefixes = opener_rule::default_prefixes();
  ctx.updater = updater();
  return ctx;
}

}  // namespace config
