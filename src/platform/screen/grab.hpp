// Grabs the whole X screen (the root window) as a PNG file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform::screen {

std::expected<void, std::string> grab_root_png(const std::filesystem::path& path);

}  // namespace platform::screen
