/*
 * Checks the permission rules for windows: which label may call which command, which file paths
 * are in scope, and which addresses may be opened. The first three tests query one shared sample
 * capability, and the last exercises the glob matcher directly.
 */
#include "shell/capability.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace shell;

namespace {

// Builds a fresh capability for each test. The labels and both scopes hold patterns, while the
// commands are plain names.
Capability pages() {
  Capability c;
  c.windows = {"main", "meeting-toast", "recap", "recording", "vorbereiten", "viewer-*"};
  c.commands = {"window|show", "window|set_focus", "event|emit", "fs|mkdir", "shell|open"};
  c.fs_scope = {"$HOME/Projects/Orvix/.company/**"};
  c.opener_scope = {"https://**", "http://**", "mailto:**", "msteams:**", "zoommtg:**",
                    "slack:**", "notion:**"};
  return c;
}

// Replaces HOME for the lifetime of the object, so that "$HOME" in the file scope stands for a
// known folder. The environment belongs to the whole process, so no other thread should use it
// meanwhile.
class HomeGuard {
 public:
  explicit HomeGuard(const char* home) {
    // Copied into a string before setenv, which may invalidate the pointer from getenv.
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
  // The star may match nothing, so "viewer-" passes, but the pattern must cover the whole label:
  // "viewer42" lacks the dash and "xviewer-1" has a letter in front.
  const Case cases[] = {
      {"viewer-42", "window|show", true},
      {"viewer-", "window|show", true},
      {"main", "window|show", true},
      {"recording", "event|emit", true},
      {"settings", "window|show", false},       // a label no pattern covers
      {"viewer42", "window|show", false},
      {"xviewer-1", "window|show", false},
      {"main", "window|hide", false},           // hiding a window is not listed
      {"main", "autostart|enable", false},
      {"main", "shell|execute", false},
      {"main", "window|Show", false},           // exact names only
  };
  for (const auto& k : cases)
    EXPECT_EQ(c.allows(k.label, k.command), k.allowed) << k.label << " " << k.command;
}

TEST(Capability, FileScope) {
  // Declared before the capability and kept to the end of the test, so HOME is fixed both when the
  // scope is built and when paths are checked.
  HomeGuard home("/home/anna");
  auto c = pages();
  // A prefix comparison alone would accept ".company/x/../../.ssh", which really leads to
  // "/home/anna/Projects/Orvix/.ssh", outside the scope.
  const std::pair<const char*, bool> cases[] = {
      {"/home/anna/Projects/Orvix/.company/notes", true},
      {"/home/anna/Projects/Orvix/.company/a/b/c.md", true},
      {"/home/anna/Projects/Orvix/.company/new/", true},
      {"/home/anna/Projects/Orvix/.company", false},  // the folder itself is not below it
      {"/home/anna/newfolder", false},
      {"/home/anna", false},
      {"/home/anna/Projects/Orvix/.company/../secret", false},
      {"/home/anna/Projects/Orvix/.company/x/../../.ssh", false},
      {"Projects/Orvix/.company/x", false},            // relative paths are never in scope
      {"/home/bob/Projects/Orvix/.company/x", false},
  };
  for (auto [path, allowed] : cases) EXPECT_EQ(c.path_allowed(path), allowed) << path;
}

TEST(Capability, OpenerScope) {
  auto c = pages();
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b=c", true}, {"http://x", true},
      {"mailto:anna@example.com", true},   {"msteams://teams.microsoft.com/l/x", true},
      {"zoommtg://zoom.us/join", true},    {"slack://open", true},
      {"notion://www.notion.so/x", true},  {"file:///etc/passwd", false},
      {"tel:+49301234", false},            {"javascript:alert(1)", false},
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
