// Opens an address with the user's default application through GIO; never through a shell.
#pragma once

#include <expected>
#include <string>

namespace platform::gio {

std::expected<void, std::string> open_uri(const std::string& uri);

}  // namespace platform::gio
