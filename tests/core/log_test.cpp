/*
 * Checks the log through the file it produces: a test attaches a log in a temporary folder, writes
 * with the MLOG macros or write_crash_line(), and reads the file back. The attached log is state
 * of the whole process and not of the fixture, so it has to be detached before the folder goes and
 * before another setting is tried. Redacting the home folder works on plain strings and needs no
 * log.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support/files.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::read_file;

class LogFile : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("log-" + std::to_string(::getpid()));
  // Only removes what an earlier run left. The folder is not created here, so attach() has to do
  // that.
  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override {
    logging::detach();
    fs::remove_all(dir);
  }
};

TEST_F(LogFile, NothingIsWrittenBeforeAttach) {
  // Without an attached log the line is dropped, not held back and written once attach() comes.
  MLOG_INFO("app_lib", "before attach");
  ASSERT_TRUE(logging::attach({.file = dir / "marlix.log", .to_stdout = false}).has_value());
  MLOG_INFO("app_lib", "after attach");
  // Read while the log is still attached: a line must be in the file by the time its macro
  // returns.
  auto text = read_file(dir / "marlix.log");
  EXPECT_EQ(text.find("before attach"), std::string::npos);
  EXPECT_NE(text.find("after attach"), std::string::npos);
}

TEST_F(LogFile, LineFormatPerLevel) {
  ASSERT_TRUE(logging::attach({.file = dir / "marlix.log", .to_stdout = false}).has_value());
  MLOG_ERROR("app_lib", "e");
  MLOG_WARN("app_lib::recording_commands", "w");
  MLOG_INFO("webview", "i");
  MLOG_DEBUG("app_lib", "d");
  MLOG_TRACE("app_lib", "t\nsecond line");
  auto text = read_file(dir / "marlix.log");
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^\]]+\] .*)");
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Five calls give six lines, as the trace message holds a line break. This ends the test on a
  // mismatch because the lines are indexed below.
  ASSERT_EQ(lines.size(), 6u);
  const char* want[] = {"[ERROR][app_lib] e", "[WARN][app_lib::recording_commands] w",
                        "[INFO][webview] i", "[DEBUG][app_lib] d", "[TRACE][app_lib] t"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
    EXPECT_NE(lines[i].find(want[i]), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[5], "second line");  // the prefix stands only before the first line
}

TEST_F(LogFile, TheLevelSettingKeepsLowerLevelsOut) {
  struct Case {
    const char* setting;  // MARLIX_LOG_LEVEL, or null when unset
    std::vector<std::string> written;
    const char* unknown;  // what level_setting reports as not a level
  };
  // Unset, empty and unknown settings all let every level through, but only the unknown one is
  // reported. Case does not matter, and "Warning" means the same as "warn".
  const Case cases[] = {
      {nullptr, {"t", "d", "i", "w", "e"}, ""},
      {"", {"t", "d", "i", "w", "e"}, ""},
      {"trace", {"t", "d", "i", "w", "e"}, ""},
      {"DEBUG", {"d", "i", "w", "e"}, ""},
      {"info", {"i", "w", "e"}, ""},
      {"Warning", {"w", "e"}, ""},
      {"warn", {"w", "e"}, ""},
      {"error", {"e"}, ""},
      {"loud", {"t", "d", "i", "w", "e"}, "loud"},
  };
  const char* all[] = {"t", "d", "i", "w", "e"};
  for (const auto& c : cases) {
    if (c.setting)
      ::setenv(logging::kLevelVariable, c.setting, 1);
    else
      ::unsetenv(logging::kLevelVariable);
    std::string unknown;
    const auto level = logging::level_setting(&unknown);
    EXPECT_EQ(unknown, c.unknown);
    // The previous case has detached its log, so the folder can go and each case reads only its
    // own lines.
    fs::remove_all(dir);
    ASSERT_TRUE(logging::attach({.file = dir / "marlix.log", .to_stdout = false, .level = level}));
    MLOG_TRACE("app_lib", "t");
    MLOG_DEBUG("app_lib", "d");
    MLOG_INFO("app_lib", "i");
    MLOG_WARN("app_lib", "w");
    MLOG_ERROR("app_lib", "e");
    // spdlog's levels rise with severity, so debug is recorded when the setting is trace or debug,
    // and not from info upwards.
    EXPECT_EQ(logging::records(spdlog::level::debug), level <= spdlog::level::debug);
    logging::detach();
    const auto text = read_file(dir / "marlix.log");
    for (const char* m : all) {
      const bool want = std::find(c.written.begin(), c.written.end(), m) != c.written.end();
      // The bracket and the line break are part of the search, because a single letter such as "i"
      // also occurs in "app_lib".
      EXPECT_EQ(text.find("] " + std::string(m) + "\n") != std::string::npos, want)
          << (c.setting ? c.setting : "unset") << " " << m << "\n"
          << text;
    }
  }
  ::unsetenv(logging::kLevelVariable);
  EXPECT_FALSE(logging::records(spdlog::level::err)) << "nothing is recorded without a log";
}

TEST_F(LogFile, RotatesKeepingThreeOlderFiles) {
  ASSERT_TRUE(logging::attach({.file = dir / "marlix.log", .max_size = 4096, .to_stdout = false})
                  .has_value());
  std::string chunk(500, 'x');
  // A line takes 539 bytes: 38 of prefix, 500 of text and the line break. Seven fit into 4096, so
  // 200 lines fill far more than four files and the oldest must be dropped.
  for (int i = 0; i < 200; ++i) MLOG_INFO("app_lib", "{}", chunk);
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 4);  // the current file and three older ones
  EXPECT_LE(fs::file_size(dir / "marlix.log"), 4096u);
}

// The crash line keeps to the file's limit as every other line does: a full file is rotated
// first, and the older files are still three.
TEST_F(LogFile, TheCrashLineRotatesAFullFile) {
  ASSERT_TRUE(logging::attach({.file = dir / "marlix.log", .max_size = 4096, .to_stdout = false})
                  .has_value());
  std::string chunk(500, 'x');
  // 40 lines fill five files of seven and leave five lines in the current one, so three older
  // files exist already. The loop below adds two more: at 7 * 539 = 3773 bytes another 600 no
  // longer fit.
  for (int i = 0; i < 40; ++i) MLOG_INFO("app_lib", "{}", chunk);
  while (fs::file_size(dir / "marlix.log") + 600 <= 4096) MLOG_INFO("app_lib", "{}", chunk);
  const std::string before = read_file(dir / "marlix.log");
  // Keeps the crash line off the test's own standard error. The descriptor is put back right
  // after, as later tests share it.
  logging::use_stderr(-1);
  logging::write_crash_line("app_lib", std::string(600, 'c').c_str());
  logging::use_stderr(STDERR_FILENO);
  EXPECT_LE(fs::file_size(dir / "marlix.log"), 4096u);
  EXPECT_EQ(read_file(dir / "marlix.1.log"), before) << "the full file became the first older one";
  EXPECT_NE(read_file(dir / "marlix.log").find("][ERROR][app_lib] " + std::string(600, 'c') + "\n"),
            std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 4);
}

TEST(RedactHome, ReplacesOnlyTheAccountFolder) {
  const char* old = std::getenv("HOME");
  // Copied before HOME changes, since setenv() may make the old pointer invalid.
  std::string saved = old ? old : "";
  ::setenv("HOME", "/home/anna", 1);
  EXPECT_EQ(logging::redact_home("/home/anna/x.wav and /home/anna"),
            "/home/<user>/x.wav and /home/<user>");
  // "/home/anna" is also the beginning of this path, but the name goes on, so it is another
  // account and stays.
  EXPECT_EQ(logging::redact_home("/home/annabel/x"), "/home/annabel/x");
  ::setenv("HOME", "/root", 1);
  // "/root" is left as it stands even when it is the home folder.
  EXPECT_EQ(logging::redact_home("/root/x"), "/root/x");
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
