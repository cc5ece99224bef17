/*
 * Checks capture_screenshot_with, which gives a grabber a file path below a temporary folder and
 * turns the bytes written there into a base64 data URL. Lambdas stand in for the screen capture,
 * so a test can write, fail or do nothing. After success and failure alike the folder must be
 * empty again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/screenshot_commands.hpp"

namespace fs = std::filesystem;
using screenshot_commands::capture_screenshot_with;

namespace {

class Screenshot : public ::testing::Test {
 protected:
  fs::path tmp = fs::temp_directory_path() / ("shot-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(tmp); }
  void TearDown() override { fs::remove_all(tmp); }
  // Fails on a leftover folder as well as on a leftover file.
  bool tmp_is_empty() const { return fs::is_empty(tmp); }
};

TEST_F(Screenshot, AnswersDataUrlAndLeavesNoFile) {
  fs::path seen;
  auto r = capture_screenshot_with(
      [&](const fs::path& p) -> std::expected<void, std::string> {
        seen = p;
        std::ofstream(p, std::ios::binary) << "PNG";
        return {};
      },
      tmp);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The three bytes of "PNG" (50 4E 47) make exactly four base64 characters, UE5H, without
  // padding.
  EXPECT_EQ(*r, "data:image/png;base64,UE5H");
  EXPECT_EQ(seen.filename(), "marlix_feedback_screenshot.png");
  // The file lives in a folder of its own, not directly in the shared temporary folder.
  EXPECT_NE(seen.parent_path(), tmp);
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(Screenshot, FailuresAnswerTheirMessagesAndCleanUp) {
  struct Case {
    const char* name;
    screenshot_commands::Grabber grab;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty file",
       [](const fs::path& p) -> std::expected<void, std::string> {
         // Opening alone creates the file with length zero, which must be told apart from the last
         // case, where no file exists.
         std::ofstream(p, std::ios::binary);
         return {};
       },
       "leerer Screenshot"},
      {"grab fails",
       [](const fs::path&) -> std::expected<void, std::string> {
         return std::unexpected(std::string("no X display"));
       },
       "screencapture fehlgeschlagen: no X display"},
      {"no file written", [](const fs::path&) -> std::expected<void, std::string> { return {}; },
       "read screenshot: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = capture_screenshot_with(c.grab, tmp);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    EXPECT_TRUE(tmp_is_empty()) << c.name;
  }
}

TEST_F(Screenshot, TempFolderThatIsNotUtf8) {
  // The bytes FF and FE never occur in UTF-8. The grabber reports no error, so the message is
  // about the path itself.
  auto r = capture_screenshot_with(
      [](const fs::path&) -> std::expected<void, std::string> { return {}; },
      fs::path("/tmp/\xff\xfe"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "ungültiger Temp-Pfad");
}

}  // namespace
