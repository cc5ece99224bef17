// Writes a file through a temporary sibling and a rename, so a crash never leaves a torn file.
#pragma once

#include <cstddef>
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

// Writes all of `bytes` to `fd`, going on after short writes and interruptions. Answers how many
// were written and, when that is not all of them, the errno of the write that failed (EIO when
// a write took nothing without saying why).
struct Written {
  std::size_t bytes = 0;
  int error = 0;
};
Written write_fully(int fd, std::span<const char> bytes);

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
