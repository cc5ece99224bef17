// Logging facade: one logger per target (the module that writes), all sharing the sinks the
// set-up step attaches. Before attach() nothing is written anywhere.
//
//   MLOG_INFO("app_lib::recording_commands", "REC start {}", title);
//
// Format strings are compile-time; pass run-time text as an argument ("{}", text).
#pragma once

#include <spdlog/spdlog.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace logging {

std::shared_ptr<spdlog::logger> get(std::string_view target);

struct Settings {
  std::filesystem::path file;               // ".../marlix.log"
  std::size_t max_size = 10 * 1024 * 1024;  // rotate at 10 MiB
  std::size_t max_files = 3;                // older files kept
  bool to_stdout = true;
  // The lowest level written to the file and standard output; every level unless the user
  // asks for fewer (level_setting()).
  spdlog::level::level_enum level = spdlog::level::trace;
};

// The environment variable that sets the log's level: "trace", "debug", "info", "warn"
// ("warning"), "error", in any case.
inline constexpr const char* kLevelVariable = "MARLIX_LOG_LEVEL";
// The level a text names; none for any other text.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text);
// The level the environment asks for: trace when the variable is unset, empty or unknown
// (`unknown` then holds its text, for a warning once the log is attached).
spdlog::level::level_enum level_setting(std::string* unknown = nullptr);
// Whether a record of `level` reaches the attached log (false while none is attached).
bool records(spdlog::level::level_enum level);

// Attaches the rotating file and standard output. Fails when the file cannot be opened.
std::expected<void, std::string> attach(const Settings& settings);
bool attached();
// Removes every sink again (tests).
void detach();
// A further destination for every logger beside the attached ones, untouched by attach() and
// detach(); safe to add and remove while other threads log.
void add_tap(const spdlog::sink_ptr& sink);
void remove_tap(const spdlog::sink_ptr& sink);
// "[2026-01-31][13:05:09][INFO][target] message" for tests and the page's log forwarding.
std::string pattern();

// Replaces the home folder of the account in a text ("/home/anna" -> "/home/<user>").
std::string redact_home(std::string text);

// For a fatal signal: writes "[date][time][ERROR][target] message" to the log file (through a
// descriptor kept open beside the file, which follows it through rotation; a line that would
// take the file past its limit rotates it first, as the logger does) and to standard error.
// Async-signal-safe: no lock, no heap, no stdio; a crash inside the logger or the
// allocator cannot hang it. Texts longer than the line buffer are cut.
void write_crash_line(const char* target, const char* message) noexcept;
// Writes all of it to `fd` (none when fd < 0), going on after interruptions and giving up on an
// error. Async-signal-safe.
void write_all(int fd, const char* p, std::size_t len) noexcept;
// The descriptor of standard error for the crash line and the logger's complaints about
// itself: the original one while fd 2 carries a pipe into the log (see core/stderr_log).
void use_stderr(int fd) noexcept;
// Takes up the local time's offset from UTC again (after a change of daylight saving time);
// the crash line cannot ask for it itself.
void note_local_offset();

}  // namespace logging

#define MLOG_AT(target, level, ...) SPDLOG_LOGGER_CALL(::logging::get(target), level, __VA_ARGS__)
#define MLOG_TRACE(target, ...) MLOG_AT(target, spdlog::level::trace, __VA_ARGS__)
#define MLOG_DEBUG(target, ...) MLOG_AT(target, spdlog::level::debug, __VA_ARGS__)
#define MLOG_INFO(target, ...) MLOG_AT(target, spdlog::level::info, __VA_ARGS__)
#define MLOG_WARN(target, ...) MLOG_AT(target, spdlog::level::warn, __VA_ARGS__)
#define MLOG_ERROR(target, ...) MLOG_AT(target, spdlog::level::err, __VA_ARGS__)
