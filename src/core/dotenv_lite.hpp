// Minimal ".env" reader: copies KEY=VALUE lines into the process environment without ever
// overwriting a variable the process already has.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dotenv_lite {

// Reads the file as UTF-8 and sets its variables. The error is the reading error, or why the
// file is not read at all: it is no regular file, another user owns it, it is larger than
// kMaxFileBytes, or it lies in a folder that others may write to. Lines that cannot be used
// are skipped silently.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;
std::expected<void, std::string> load_from(const std::filesystem::path& path);

// The key/value pairs of a text in file order, after trimming and unquoting (no environment).
std::vector<std::pair<std::string, std::string>> parse(std::string_view text);

bool valid_utf8(std::string_view text);

// Variables that steer the program itself (its own "MARLIX_" settings, the update location
// "APPIMAGE", WebKit's remote inspector) come only from the real environment of the process:
// a ".env" in some folder above the working directory must not open the inspector, redirect
// notifications or the update. Nor may it name code for this process or its children to load
// (the loader's "LD_" variables, GTK, GIO and GStreamer modules, graphics drivers, "PATH" and
// the like). load_from skips them.
bool reserved_key(std::string_view key);

}  // namespace dotenv_lite
