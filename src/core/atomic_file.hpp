// Writes a file through a temporary sibling and a rename, so a crash never leaves a torn file.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace files {

// Whether a write waits until the bytes are on the disk before the file takes their place.
// Without the wait a crash soon after may leave the former file, none or an empty one in its
// place, never a part of the new one. For files whose loss costs only time.
enum class Durability { synced, unsynced };

// The file is readable by its owner only (0600), as everything this program keeps is personal.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content,
                                              Durability durability = Durability::synced);
// Like std::filesystem::create_directories, but every folder it makes is private (0700), and
// the last one is made private when it exists already with wider rights. True when the last
// folder was created.
bool create_private_dirs(const std::filesystem::path& dir, std::error_code& ec);
// The whole file; the error reads "read <path>: <cause>".
std::expected<std::string, std::string> read_all(const std::filesystem::path& path);
// The cause alone of an error that read_all gave for `path`.
std::string read_cause(const std::filesystem::path& path, const std::string& error);

}  // namespace files
