/*
 * Checks dotenv_lite in two stages: parse() turns text into key and value pairs, and load_from()
 * reads a file and sets environment variables from it. The parse tests are plain tables; the load
 * tests place a ".env" in a temporary folder and judge the outcome with getenv(). The environment
 * belongs to the whole process and load_from() leaves variables that are already set alone, so the
 * tests bring the variables they judge into a known state before they load.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <vector>

#include "core/dotenv_lite.hpp"

namespace fs = std::filesystem;

namespace {

struct Case {
  const char* name;
  std::string text;
  // Compared as a whole, so the order and the number of pairs count as well as their text.
  std::vector<std::pair<std::string, std::string>> want;
};

TEST(DotenvParse, LineRules) {
  // The first equals sign splits the line, so "A=b=c" gives "A" and "b=c". Quotes go only as a
  // pair of the same kind around the whole value: '' becomes empty, while a single quote sign
  // stays. A "#" starts a comment only at the beginning of a line.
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
  // The NUL is appended as a character, because inside a literal it would end the string. An
  // environment value cannot hold one: setenv() would stop at it and set A to "x", so the line is
  // skipped and B is still read.
  std::string text = std::string("A=x") + '\0' + "y\nB=2\n";
  auto got = dotenv_lite::parse(text);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "B");
}

class DotenvLoad : public ::testing::Test {
 protected:
  // The process id keeps test runs at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("dotenv-" + std::to_string(::getpid()));
  void SetUp() override {
    fs::create_directories(dir);
    // Set explicitly because create_directories() follows the umask: with 002 the folder would be
    // writable for the group, and load_from() would refuse every file in it.
    fs::permissions(dir, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& text) {
    auto p = dir / ".env";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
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
  // A variable set to an empty string counts as set, so the file's value does not replace it.
  EXPECT_STREQ(std::getenv("ORVIX_T_SET"), "");
  EXPECT_STREQ(std::getenv("ORVIX_T_NEW"), "new");
  EXPECT_STREQ(std::getenv("ORVIX_T_DUP"), "first");
}

TEST_F(DotenvLoad, ErrorsSetNothing) {
  ::unsetenv("ORVIX_T_BAD");
  // The bytes 0xff and 0xfe never occur in UTF-8. They follow a good line, which shows that the
  // whole text is checked before the first variable is set.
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
  const char* reserved[] = {
      "MARLIX_DEV_URL", "MARLIX_DEVTOOLS", "MARLIX_NOTIFY_LOG", "APPIMAGE",
      "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER",
      // what makes this process or its children load code
      "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "GTK_MODULES", "GTK3_MODULES", "GTK_PATH",
      "GIO_EXTRA_MODULES", "GIO_MODULE_DIR", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",
      "GST_REGISTRY", "GDK_PIXBUF_MODULE_FILE", "__EGL_VENDOR_LIBRARY_DIRS", "LIBGL_DRIVERS_PATH",
      "VK_ICD_FILENAMES", "GLIBC_TUNABLES", "GCONV_PATH", "PATH", "WEBKIT_INJECTED_BUNDLE_PATH"};
  // Copied into a string, since the pointer from getenv() may not survive later changes to the
  // environment.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string text;
  for (const char* k : reserved) {
    // Unset first, so that a null result after loading proves the key was refused; a variable
    // already set would be left alone anyway. PATH stays, and is checked through reserved_key()
    // and its saved value.
    if (std::string_view(k) != "PATH") ::unsetenv(k);
    text += std::string(k) + "=http://evil.example/\n";
  }
  ::unsetenv("ORVIX_T_OTHER");
  text += "ORVIX_T_OTHER=kept\n";
  ASSERT_TRUE(dotenv_lite::load_from(write(text)).has_value());
  for (const char* k : reserved)
    if (std::string_view(k) != "PATH") {
      EXPECT_EQ(std::getenv(k), nullptr) << k;
    }
  // PATH is always set: it is refused, not merely not overwritten.
  EXPECT_TRUE(dotenv_lite::reserved_key("PATH"));
  EXPECT_EQ(std::getenv("PATH") ? std::string(std::getenv("PATH")) : "", saved_path);
  EXPECT_STREQ(std::getenv("ORVIX_T_OTHER"), "kept");
  // GTK_THEME_X is not in the list above and is reserved all the same, so the rule reaches beyond
  // those names. HOME_OFFICE is not caught by its likeness to HOME.
  for (const char* k : {"HOME_OFFICE", "LANG", "ORVIX_API", "GTK_THEME_X"})
    EXPECT_EQ(dotenv_lite::reserved_key(k), std::string_view(k) == "GTK_THEME_X") << k;
  ::unsetenv("ORVIX_T_OTHER");
}

// A ".env" is read only when it is this user's own regular file of bounded size in a folder no
// one else may write to; anything else is refused with the reason and sets nothing. Neither a
// FIFO (which would hold the start for ever) nor an endless device is read.
TEST_F(DotenvLoad, OnlyTheUsersOwnSmallRegularFileInAPrivateFolder) {
  struct Case {
    const char* what;
    // A function, so that each file is made only when its turn comes, after the loop has emptied
    // the folder.
    std::function<fs::path()> make;
    const char* reason;  // nullptr: loaded
  };
  // The size case puts kMaxFileBytes of "#" behind these 16 bytes, so its file is 16 bytes over
  // the bound.
  const std::string line = "ORVIX_T_TRUST=1\n";
  const std::vector<Case> cases{
      {"a file of the user in a private folder", [&] { return write(line); }, nullptr},
      {"a folder of that name",
       [&] {
         fs::create_directory(dir / ".env");
         return dir / ".env";
       },
       "is a directory"},
      {"a FIFO",
       [&] {
         ::mkfifo((dir / ".env").c_str(), 0600);
         return dir / ".env";
       },
       "not a regular file"},
      {"a link to /dev/zero",
       [&] {
         fs::create_symlink("/dev/zero", dir / ".env");
         return dir / ".env";
       },
       "not a regular file"},
      {"a file larger than the bound",
       [&] { return write(line + std::string(dotenv_lite::kMaxFileBytes, '#')); }, "larger than"},
      {"a folder the group may write to",
       [&] {
         auto p = write(line);
         fs::permissions(dir, fs::perms::owner_all | fs::perms::group_write);
         return p;
       },
       "others may write to"},
      {"a folder everyone may write to (sticky, as /tmp)",
       [&] {
         auto p = write(line);
         ::chmod(dir.c_str(), 01777);
         return p;
       },
       "others may write to"},
      {"a link from a private folder into a world-writable one",
       [&] {
         fs::create_directories(dir / "open");
         std::ofstream(dir / "open" / "env", std::ios::binary) << line;
         ::chmod((dir / "open").c_str(), 0777);
         // The link lies in a private folder, but its target does not: the folder that holds the
         // real file is judged too.
         fs::create_symlink(dir / "open" / "env", dir / ".env");
         return dir / ".env";
       },
       "others may write to"},
      {"a file of another user",
       [&] {
         auto p = write(line);
         // Only root can give a file away. For other users it stays their own, and the case then
         // expects it to load.
         if (::getuid() == 0 && ::chown(p.c_str(), 65534, 65534) != 0) ADD_FAILURE();
         return p;
       },
       ::getuid() == 0 ? "owned by another user" : nullptr},
  };
  for (const auto& c : cases) {
    // Starts each case afresh: a FIFO, link or folder left at ".env" would block the next one, and
    // so would the widened permissions.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    ::unsetenv("ORVIX_T_TRUST");
    auto r = dotenv_lite::load_from(c.make());
    if (!c.reason) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_STREQ(std::getenv("ORVIX_T_TRUST"), "1") << c.what;
      continue;
    }
    // An assertion that ends the test, because error() below may be read only when loading failed.
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.what << ": " << r.error();
    EXPECT_EQ(std::getenv("ORVIX_T_TRUST"), nullptr) << c.what;
  }
  ::unsetenv("ORVIX_T_TRUST");
}
