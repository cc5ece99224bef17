#include "shell/service_access.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include "shell/page_origin.hpp"

using namespace shell;

namespace {

Capability pages() {
  Capability c;
  c.windows = {"main", "meeting-toast", "recap", "recording", "vorbereiten", "viewer-*"};
  c.commands = {"window|show", "window|set_focus", "event|emit", "fs|mkdir", "shell|open"};
  c.fs_scope = {"$HOME/Projects/Orvix/.company/**"};
  c.opener_scope = {"https://**", "http://**", "mailto:**", "msteams:**",
                    "zoommtg:**", "slack:**",  "notion:**"};
  return c;
}

class HomeGuard {
 public:
  explicit HomeGuard(const char* home) {
    if (const char* h = std::getenv("HOME")) old_ = h;
    setenv("HOME", home, 1);
  }
  ~HomeGuard() { setenv("HOME", old_.c_str(), 1); }

 private:
  std::string old_;
};

}  // namespace

TEST(Capability, WindowsAndCommands) {
  auto c = pages();
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"viewer-42", "window|show", true},  {"viewer-", "window|show", true},
      {"main", "window|show", true},       {"recording", "event|emit", true},
      {"settings", "window|show", false},  // a label no pattern covers
      {"viewer42", "window|show", false},  {"xviewer-1", "window|show", false},
      {"main", "window|hide", false},  // hiding a window is not listed
      {"main", "autostart|enable", false}, {"main", "shell|execute", false},
      {"main", "window|Show", false},  // exact names only
  };
  for (const auto& k : cases)
    EXPECT_EQ(c.allows(k.label, k.command), k.allowed) << k.label << " " << k.command;
}

TEST(Capability, FileScope) {
  HomeGuard home("/home/anna");
  auto c = pages();
  const std::pair<const char*, bool> cases[] = {
      {"/home/anna/Projects/Orvix/.company/notes", true},
      {"/home/anna/Projects/Orvix/.company/a/b/c.md", true},
      {"/home/anna/Projects/Orvix/.company/new/", true},
      {"/home/anna/Projects/Orvix/.company", false},  // the folder itself is not below it
      {"/home/anna/newfolder", false},
      {"/home/anna", false},
      {"/home/anna/Projects/Orvix/.company/../secret", false},
      {"/home/anna/Projects/Orvix/.company/x/../../.ssh", false},
      {"Projects/Orvix/.company/x", false},  // relative paths are never in scope
      {"/home/bob/Projects/Orvix/.company/x", false},
  };
  for (auto [path, allowed] : cases) EXPECT_EQ(c.path_allowed(path), allowed) << path;
}

TEST(Capability, OpenerScope) {
  auto c = pages();
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://x", true},
      {"mailto:anna@example.com", true},
      {"msteams://teams.microsoft.com/l/x", true},
      {"zoommtg://zoom.us/join", true},
      {"slack://open", true},
      {"notion://www.notion.so/x", true},
      {"file:///etc/passwd", false},
      {"tel:+49301234", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
  };
  for (auto [url, allowed] : cases) EXPECT_EQ(c.address_allowed(url), allowed) << url;
}

TEST(Capability, Glob) {
  EXPECT_TRUE(glob_match("a/*/c", "a/b/c"));
  EXPECT_FALSE(glob_match("a/*/c", "a/b/x/c"));
  EXPECT_TRUE(glob_match("a/**/c", "a/b/x/c"));
  EXPECT_TRUE(glob_match("**", ""));
  EXPECT_FALSE(glob_match("viewer-*", "viewer-1/x"));
}

// Paths and addresses from pages can be long; the matcher stays linear in them.
TEST(GlobMatch, LongTextsStayLinear) {
  const std::string long_path = "/home/a/" + std::string(100000, 'x') + "/y";
  EXPECT_TRUE(glob_match("/home/a/**", long_path));
  EXPECT_FALSE(glob_match("/home/a/*", long_path));
  // Many stars against a text that almost matches: exponential for a backtracking matcher.
  EXPECT_FALSE(glob_match("**a**a**a**a**a**a**a**a**a**b", std::string(5000, 'a')));
  EXPECT_TRUE(glob_match("https://**", "https://" + std::string(100000, '*')));
}

// The development server gets the whole bridge: only an http server on this machine is taken.
TEST(PageOrigin, DevelopmentServerIsLoopbackOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000"},
      {"http://localhost:3000", "http://localhost:3000"},
      {"http://[::1]:5173", "http://[::1]:5173"},
      {"http://127.1.2.3", "http://127.1.2.3"},
      {"https://127.0.0.1:3000", nullptr},
      {"http://evil.example:3000", nullptr},
      {"http://127.0.0.1.evil.example", nullptr},
      {"http://127.0.0.1:3000@evil.example", nullptr},
      {"http://127.0.0.256", nullptr},
      {"http://localhost:3000/app", nullptr},
      {"http://localhost:x", nullptr},
      {"http://0.0.0.0:3000", nullptr},
      {"", nullptr},
  };
  for (auto [in, out] : cases) {
    auto got = loopback_dev_origin(in);
    if (out)
      EXPECT_EQ(got, std::optional<std::string>(out)) << in;
    else
      EXPECT_FALSE(got) << in;
  }
}

TEST(PageOrigin, NavigationStaysOnOurOrigin) {
  const std::tuple<const char*, const char*, Navigation> cases[] = {
      {"marlix://localhost/recording/", kAppOrigin, Navigation::Stay},
      {"marlix://localhost.evil/x", kAppOrigin, Navigation::Refuse},
      {"https://example.com/", kAppOrigin, Navigation::OpenOutside},
      {"mailto:anna@example.com", kAppOrigin, Navigation::OpenOutside},
      {"http://127.0.0.1:3000/x", "http://127.0.0.1:3000", Navigation::Stay},
      {"http://127.0.0.1:3001/x", "http://127.0.0.1:3000", Navigation::OpenOutside},
      {"file:///etc/passwd", kAppOrigin, Navigation::Refuse},
      {"javascript:alert(1)", kAppOrigin, Navigation::Refuse},
  };
  for (auto [url, origin, want] : cases) EXPECT_EQ(decide_navigation(url, origin), want) << url;
  EXPECT_EQ(decide_navigation("https://" + std::string(9000, 'a'), kAppOrigin), Navigation::Refuse);
}
