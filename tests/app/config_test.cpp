/*
 * Pins the built-in configuration by value: which addresses may be opened, the main window and
 * package identity, which window may run which command, and which paths are in scope. Each test
 * asks the config functions afresh and shares nothing with the others, so their order is free. The
 * tables use EXPECT checks, so one wrong row does not hide the rest.
 */
#include <gtest/gtest.h>

#include "app/config/built_in_context.hpp"
#include "build_settings.hpp"
#include "core/opener_rule.hpp"

namespace {

TEST(Config, OpenerRule) {
  const auto prefixes = config::build_context().opener_prefixes;
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.org/x", true},
      {"http://a", true},
      {"mailto:a@b.c", true},
      {"tel:+4930", true},
      {"msteams:/l/meetup", true},
      {"zoommtg://zoom.us/join", true},
      {"slack://open", true},
      {"notion://x", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" https://x", false},
      {"ftp://x", false},
      {"HTTPS://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_rule::allows(prefixes, c.url), c.ok) << c.url;
}

TEST(Config, MainWindowAndIdentity) {
  auto w = config::main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "marlix");
  EXPECT_EQ(w.width, 1240);
  EXPECT_EQ(w.height, 780);
  EXPECT_EQ(w.min_width, 360);
  EXPECT_EQ(w.min_height, 400);
  // The maximum width must stay unset, not merely large.
  EXPECT_FALSE(w.max_width.has_value());
  auto p = config::package_info();
  EXPECT_EQ(p.name, "marlix");
  // Compared with the build setting, so a new version number needs no change here.
  EXPECT_EQ(p.version, build_settings::kVersion);
  EXPECT_EQ(p.identifier, "com.tannerby.marlix");
}

TEST(Config, CapabilityPerWindow) {
  auto cap = config::capability();
  struct Case {
    const char* label;
    const char* command;
    bool ok;
  };
  // Label and command both count: "window|show" passes for "viewer-42" but not for
  // "somewhere-else", and "main" may use "shell|open" but not "shell|spawn".
  const Case cases[] = {
      {"viewer-42", "window|show", true},
      {"main", "window|show", true},
      {"meeting-toast", "event|emit", true},
      {"recording", "log|log", true},
      {"somewhere-else", "window|show", false},
      {"main", "window|hide", false},
      {"main", "window|set_size", false},
      {"main", "window|set_title", false},
      {"main", "autostart|enable", false},
      {"main", "shell|execute", false},
      {"main", "shell|spawn", false},
      {"main", "shell|open", true},
      {"main", "updater|download_and_install", true},
      {"main", "process|restart", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cap.allows(c.label, c.command), c.ok) << c.label << " " << c.command;
}

TEST(Config, FileScopeOnlyBelowCompanyFolder) {
  auto cap = config::capability();
  // HOME may be unset, and a std::string must not be built from a null pointer.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  EXPECT_TRUE(cap.path_allowed(home + "/Projects/Orvix/.company/new-folder"));
  EXPECT_TRUE(cap.path_allowed(home + "/Projects/Orvix/.company/a/b/c.txt"));
  EXPECT_FALSE(cap.path_allowed(home + "/new-folder"));
  // Begins with the permitted folder as text, but the two ".." steps lead to Projects/.ssh,
  // outside it.
  EXPECT_FALSE(cap.path_allowed(home + "/Projects/Orvix/.company/../../.ssh/id_rsa"));
  // A sibling folder sharing the leading characters: the match must end at a path separator.
  EXPECT_FALSE(cap.path_allowed(home + "/Projects/Orvix/.company-evil/x"));
}

}  // namespace
