/*
 * Checks the pure lookups beneath call detection: a capturing process's Flatpak id or binary name
 * becomes the bundle-style identifier by which call apps and browsers are recognised, and monitor
 * pixels become logical points. The tests share no state and need no simulated desktop, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/desktop/desktop.hpp"
#include "platform/desktop/identifiers.hpp"
#include "platform/desktop/linux/processes_pulse.hpp"

namespace {

TEST(Identifiers, BinaryNamesAndFlatpakIds) {
  struct Case {
    std::optional<std::string> flatpak, binary, expected;
  };
  // An unknown binary such as parecord yields no identifier, while an unknown Flatpak id such as
  // org.example.Tool passes through unchanged. Slack's Flatpak id is translated because its own
  // spelling differs from the identifier that the slack binary gives.
  const Case cases[] = {
      {std::nullopt, "zoom", "us.zoom.xos"},
      {std::nullopt, "slack", "com.tinyspeck.slackmacgap"},
      {std::nullopt, "signal-desktop", "org.whispersystems.signal-desktop"},
      {std::nullopt, "telegram-desktop", "ru.keepcoder.Telegram"},
      {std::nullopt, "Discord", "com.hnc.Discord"},
      {std::nullopt, "firefox", "org.mozilla.firefox"},
      {std::nullopt, "firefox-esr", "org.mozilla.firefox"},
      {std::nullopt, "chrome", "com.google.Chrome"},
      {std::nullopt, "google-chrome", "com.google.Chrome"},
      {std::nullopt, "chromium", "com.google.Chrome"},
      {std::nullopt, "brave", "com.brave.Browser"},
      {std::nullopt, "vivaldi-bin", "com.vivaldi.Vivaldi"},
      {std::nullopt, "msedge", "com.microsoft.edgemac"},
      {std::nullopt, "teams-for-linux", "com.microsoft.teams2"},
      {std::nullopt, "parecord", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"us.zoom.Zoom", "zoom", "us.zoom.Zoom"},  // the flatpak id wins
      {"com.slack.Slack", "slack", "com.tinyspeck.slackmacgap"},
      {"org.example.Tool", std::nullopt, "org.example.Tool"},
  };
  for (const auto& c : cases) {
    // The views borrow the strings held in cases, which outlive the call. A missing value stays
    // nullopt instead of becoming an empty name.
    std::optional<std::string_view> f, b;
    if (c.flatpak) f = *c.flatpak;
    if (c.binary) b = *c.binary;
    EXPECT_EQ(desktop::process_identifier(f, b), c.expected)
        << c.flatpak.value_or("-") << " " << c.binary.value_or("-");
  }
}

TEST(Identifiers, FlatpakInfoNamesTheApplication) {
  EXPECT_EQ(desktop::parse_flatpak_info("[Application]\nname=us.zoom.Zoom\nruntime=x\n"),
            "us.zoom.Zoom");
  // A name key counts only inside the Application section, so the earlier "wrong" is passed over,
  // and the carriage returns must not end up in the id.
  EXPECT_EQ(desktop::parse_flatpak_info("[Instance]\nname=wrong\n[Application]\r\nname=a.b\r\n"),
            "a.b");
  EXPECT_FALSE(desktop::parse_flatpak_info("[Runtime]\nname=org.gnome.Platform\n"));
  EXPECT_FALSE(desktop::parse_flatpak_info("[Application]\nname=\n"));
  // 1 << 30 exceeds the highest pid Linux can assign, 4194304, so no such process exists and the
  // answer is empty.
  EXPECT_FALSE(desktop::flatpak_app_id(1 << 30));
}

TEST(Monitors, LogicalPointsDivideByTheScale) {
  // At scale 2 the position shrinks along with the size: x 3840 / 2 = 1920, width 2880 / 2 = 1440.
  auto r = desktop::logical(desktop::Monitor{3840, 0, 2880, 1800, 2});
  EXPECT_EQ(r.x, 1920);
  EXPECT_EQ(r.width, 1440);
  EXPECT_EQ(r.height, 900);
  // A scale of 0 leaves the width at 100, as a scale of 1 would, instead of dividing by zero.
  EXPECT_EQ(desktop::logical(desktop::Monitor{0, 0, 100, 50, 0}).width, 100);
}

}  // namespace
