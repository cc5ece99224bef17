// The one web context all windows share: a persistent website data manager (web storage and
// cookies kept under the program's data and cache folders, so they survive restarts) and our
// URI scheme, which serves the embedded pages.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

namespace shell {
struct AppCore;
}

namespace shell::gtk {

// The scheme of the embedded pages ("marlix://localhost/...").
inline constexpr const char* kScheme = "marlix";

// A new context; the scheme answers from the assets of `core`'s context for as long as it lives
// (not found once it is gone). Without a core the data manager is ephemeral.
WebKitWebContext* make_web_context(std::weak_ptr<AppCore> core);

}  // namespace shell::gtk
