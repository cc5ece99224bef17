// Opens an address with the user's default application through GIO; never through a shell.
#pragma once

#include <expected>
#include <string>

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace platform::gio {

// `launch` (may be null) carries the desktop's startup token to the application, so the window
// manager raises the window it opens (the browser comes to the front).
std::expected<void, std::string> open_uri(const std::string& uri,
                                          GAppLaunchContext* launch = nullptr);

}  // namespace platform::gio
