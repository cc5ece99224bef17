// Standard error into the log: how the byte stream becomes lines, and the real pipe with a
// child process writing into it, the crash line beside it and the way back at stop.
#include "core/stderr_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/log.hpp"
#include "platform/gio/open_uri.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::read_file;
using test_support::write_file;

// The user's default application for "marlixtest:" addresses: a program writing to its
// standard error, found through the folders GIO reads (set before GIO's first use).
void install_test_opener(const fs::path& dir) {
  write_file(dir / "data/applications/marlixtest.desktop",
             "[Desktop Entry]\nType=Application\nName=Test opener\n"
             "Exec=sh -c \"echo opened-app-line >&2\" %u\nMimeType=x-scheme-handler/marlixtest;\n");
  write_file(dir / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/marlixtest=marlixtest.desktop\n");
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir / "config").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);  // no bus, no autolaunch
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

TEST(StderrLines, SplitBoundAndDrop) {
  struct Case {
    std::vector<std::string> chunks;
    std::size_t max;
    std::vector<std::string> lines;  // finish() included
  };
  const Case cases[] = {
      {{"one\ntwo\n"}, 4096, {"one", "two"}},
      {{"par", "tial\n"}, 4096, {"partial"}},
      {{"crlf\r\n"}, 4096, {"crlf"}},
      {{"\n\n\r\n"}, 4096, {}},
      {{"abcdefghij\n"}, 4, {"abcd", "efgh", "ij"}},
      {{"abcd\nef\n"}, 4, {"abcd", "ef"}},  // a line of exactly the bound: no empty piece
      {{"ab", "cd", "ef"}, 4, {"abcd", "ef"}},
      {{"no end at all"}, 4096, {"no end at all"}},
      {{std::string(10000, 'x') + "\n"},
       4096,
       {std::string(4096, 'x'), std::string(4096, 'x'), std::string(1808, 'x')}},
  };
  for (const auto& c : cases) {
    stderr_log::LineSplitter split(c.max);
    std::vector<std::string> got;
    auto sink = [&](std::string_view l) { got.emplace_back(l); };
    for (const auto& chunk : c.chunks) split.feed(chunk, sink);
    split.finish(sink);
    EXPECT_EQ(got, c.lines) << c.chunks.front().substr(0, 40);
  }
}

TEST(StderrLines, LevelFromTheMarkers) {
  using spdlog::level::info;
  using spdlog::level::warn;
  const std::pair<const char*, spdlog::level::level_enum> cases[] = {
      {"(WebKitWebProcess:123): GLib-GIO-WARNING **: 12:00:00.000: no bus", warn},
      {"(WebKitNetworkProcess:9): GLib-CRITICAL **: g_object_unref: assertion failed", warn},
      {"ERROR: something broke", warn},
      {"libEGL warning: DRI2: failed to authenticate", info},
      {"hello from a child", info},
  };
  for (auto [line, level] : cases) EXPECT_EQ(stderr_log::level_of(line), level) << line;
}

TEST(StderrLog, ChildLinesReachTheLogWhileTheTerminalKeepsTheCrashLine) {
  const fs::path dir = fs::temp_directory_path() / ("stderr-log-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The process's own standard error is a file here, standing for the terminal.
  const int saved = ::dup(STDERR_FILENO);
  const int terminal = ::open((dir / "terminal").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(terminal, 0);
  ::dup2(terminal, STDERR_FILENO);
  ::close(terminal);

  ASSERT_TRUE(logging::attach({.file = dir / "marlix.log", .to_stdout = false}).has_value());
  ASSERT_TRUE(stderr_log::start());
  EXPECT_FALSE(stderr_log::start());  // once per process
  // Children inherit the pipe, as WebKit's web and network processes do.
  ASSERT_EQ(
      std::system("echo hello-from-child >&2; "
                  "printf '(WebKitWebProcess:7): GLib-WARNING **: tab\\there\\033[31m\\n' >&2"),
      0);
  logging::write_crash_line("app_lib", "crash-line");
  EXPECT_TRUE(test_support::eventually([&] {
    auto log = read_file(dir / "marlix.log");
    return log.find("[INFO][stderr] hello-from-child") != std::string::npos &&
           log.find("[WARN][stderr] (WebKitWebProcess:7): GLib-WARNING **: tab\\there\\x1b[31m") !=
               std::string::npos;
  })) << read_file(dir / "marlix.log");
  // A program the user opens outlives us: it writes to the terminal, never into our pipe.
  install_test_opener(dir);
  ASSERT_TRUE(platform::gio::open_uri("marlixtest:hello").has_value());
  EXPECT_TRUE(test_support::eventually([&] {
    return read_file(dir / "terminal").find("opened-app-line") != std::string::npos;
  })) << "terminal:\n"
      << read_file(dir / "terminal") << "log:\n"
      << read_file(dir / "marlix.log");
  // Without the log the lines go to the terminal; stop() hands over what the pipe still holds.
  logging::detach();
  ASSERT_EQ(std::system("echo while-detached >&2"), 0);
  stderr_log::stop();
  ASSERT_EQ(std::system("echo after-stop >&2"), 0);
  stderr_log::stop();  // twice is harmless

  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  const auto log = read_file(dir / "marlix.log");
  const auto term = read_file(dir / "terminal");
  EXPECT_EQ(count(log, "crash-line"), 1u) << "the crash line went through the pipe too:\n" << log;
  EXPECT_EQ(count(term, "crash-line"), 1u) << term;
  EXPECT_EQ(term.find("hello-from-child"), std::string::npos)
      << "a logged line reached the terminal too";
  EXPECT_NE(term.find("while-detached\n"), std::string::npos) << term;
  EXPECT_NE(term.find("after-stop\n"), std::string::npos) << term;
  EXPECT_EQ(log.find("while-detached"), std::string::npos);
  EXPECT_EQ(log.find("opened-app-line"), std::string::npos)
      << "an opened program wrote into the pipe";
  fs::remove_all(dir);
}

}  // namespace
