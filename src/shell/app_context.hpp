// The application context the shell is built from.
#pragma once

#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/service_access.hpp"
#include "shell/types.hpp"

namespace shell {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
};

struct Context {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // created when the loop is ready
  Capability capability;
  const AssetTable* assets = nullptr;
  std::vector<std::string> opener_prefixes;  // address prefixes the opener accepts; empty: any
  UpdaterConfig updater;
};

}  // namespace shell
