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
// The whole file; the error reads "read <path>: <cause>".
std::expected<std::string, std::string> read_all(const std::filesystem::path& path);
// The cause alone of an error that read_all gave for `path`.
std::string read_cause(const std::filesystem::path& path, const std::string& error);

}  // namespace files
