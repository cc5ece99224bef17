#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/dotenv_lite.hpp"

namespace fs = std::filesystem;

namespace {

struct Case {
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> want;
};

TEST(DotenvParse, LineRules) {
  const std::vector<Case> cases = {
      {"trims blanks around key and value", "  KEY = value  \n", {{"KEY", "value"}}},
      {"keeps further equals signs", "A=b=c\n", {{"A", "b=c"}}},
      {"double quotes with equals inside", "A=\"x=y\"\n", {{"A", "x=y"}}},
      {"apostrophes", "A='x y'\n", {{"A", "x y"}}},
      {"mixed quotes stay", "A=\"x'\n", {{"A", "\"x'"}}},
      {"one quote alone", "A=\"\n", {{"A", "\""}}},
      {"two equal quotes: empty", "A=''\n", {{"A", ""}}},
      {"empty key and no equals skipped", "=x\nnoequals\nB=1\n", {{"B", "1"}}},
      {"comments and blank lines", "# c\n\n   # indented\nC=2\n", {{"C", "2"}}},
      {"CRLF like LF", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"last line without break", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"no escapes, no export handling", "export A=\\n$X # x\n", {{"export A", "\\n$X # x"}}},
      {"unicode white space trimmed",
       "\xC2\xA0"
       "K\xE2\x80\x83=\xE3\x80\x80v\xC2\xA0\n",
       {{"K", "v"}}},
      {"inner quotes stay", "A=a\"b\"c\n", {{"A", "a\"b\"c"}}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dotenv_lite::parse(c.text), c.want) << c.name;
  }
}

TEST(DotenvParse, NulInValueSkipsLine) {
  std::string text = std::string("A=x") + '\0' + "y\nB=2\n";
  auto got = dotenv_lite::parse(text);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "B");
}

class DotenvLoad : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("dotenv-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& text) {
    auto p = dir / ".env";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

TEST_F(DotenvLoad, SetsWithoutOverwritingAndFirstWins) {
  ::setenv("ORVIX_T_SET", "", 1);
  ::unsetenv("ORVIX_T_NEW");
  ::unsetenv("ORVIX_T_DUP");
  auto p = write("ORVIX_T_SET=file\nORVIX_T_NEW=new\nORVIX_T_DUP=first\nORVIX_T_DUP=second\n");
  ASSERT_TRUE(dotenv_lite::load_from(p).has_value());
  EXPECT_STREQ(std::getenv("ORVIX_T_SET"), "");
  EXPECT_STREQ(std::getenv("ORVIX_T_NEW"), "new");
  EXPECT_STREQ(std::getenv("ORVIX_T_DUP"), "first");
}

TEST_F(DotenvLoad, ErrorsSetNothing) {
  ::unsetenv("ORVIX_T_BAD");
  auto p = write("ORVIX_T_BAD=1\n\xff\xfe\n");
  EXPECT_FALSE(dotenv_lite::load_from(p).has_value());
  EXPECT_EQ(std::getenv("ORVIX_T_BAD"), nullptr);
  EXPECT_FALSE(dotenv_lite::load_from(dir / "missing").has_value());
  EXPECT_FALSE(dotenv_lite::load_from(dir).has_value());
}

}  // namespace

// A ".env" planted above the working folder cannot switch on the inspector, redirect
// notifications or the update, or name a development server; other keys are still read.
TEST_F(DotenvLoad, ProgramVariablesComeOnlyFromTheRealEnvironment) {
  const char* reserved[] = {"MARLIX_DEV_URL",          "MARLIX_DEVTOOLS",
                            "MARLIX_NOTIFY_LOG",       "APPIMAGE",
                            "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};
  std::string text;
  for (const char* k : reserved) {
    ::unsetenv(k);
    text += std::string(k) + "=http://evil.example/\n";
  }
  ::unsetenv("ORVIX_T_OTHER");
  text += "ORVIX_T_OTHER=kept\n";
  ASSERT_TRUE(dotenv_lite::load_from(write(text)).has_value());
  for (const char* k : reserved) EXPECT_EQ(std::getenv(k), nullptr) << k;
  EXPECT_STREQ(std::getenv("ORVIX_T_OTHER"), "kept");
  ::unsetenv("ORVIX_T_OTHER");
}
