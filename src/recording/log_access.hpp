// The application log as the pages see it: its path, a redacted tail, and showing its folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace log_access {

inline constexpr std::uint64_t kDefaultTailBytes = 262144;

// Log folder + "<package>.log"; empty when the shell reports no log folder.
std::filesystem::path log_file(const shell::AppHandle& app);

// Hides the recording titles, document names and the account's home folder in one log line.
std::string redact_line(std::string line);

// The end of the file at `path`: at most `max_bytes` bytes, starting with a whole line, every
// line redacted. A missing file answers "".
std::expected<std::string, std::string> tail_file(const std::filesystem::path& path,
                                                  std::optional<std::uint64_t> max_bytes);

// Commands.
std::string rec_log_path(const shell::AppHandle& app);
std::expected<std::string, std::string> rec_log_tail(const shell::AppHandle& app,
                                                     std::optional<std::uint64_t> max_bytes);
std::expected<void, std::string> rec_reveal_log(const shell::AppHandle& app);

}  // namespace log_access
