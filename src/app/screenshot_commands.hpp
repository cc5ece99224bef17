// Full-screen screenshot for feedback, answered as a PNG data URL.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace screenshot_commands {

// Writes a PNG of the whole screen to the path, or answers the cause of the failure.
using Grabber = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

inline constexpr const char* kFileName = "marlix_feedback_screenshot.png";

// "data:image/png;base64," + the PNG, or the German or prefixed error message. The PNG is
// written into a private folder below temp_dir that is removed on every path.
std::expected<std::string, std::string> capture_screenshot_with(
    const Grabber& grab, const std::filesystem::path& temp_dir);

// The command: the root window of the X display, in the system's temporary folder.
std::expected<std::string, std::string> capture_screenshot();

}  // namespace screenshot_commands
