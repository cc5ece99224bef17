// Writes a file through a temporary sibling and a rename, so a crash never leaves a torn file.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace files {

std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content);
std::expected<std::string, std::string> read_all(const std::filesystem::path& path);

}  // namespace files
