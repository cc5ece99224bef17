/*
 * Turns what is known of a process, a flatpak application id or a binary name, into one
 * application identifier. Both kinds of name live in a single constant table, and a linear scan
 * over kind and name serves both public lookups. They differ in what a miss means: an unknown
 * binary has no identifier, while an unknown flatpak id still names its application.
 */
#include "platform/desktop/identifiers.hpp"

#include <array>
#include <utility>

namespace desktop {
namespace {

// Kind of name, name, identifier. Add rows here for further applications.
enum class Kind { Binary, Flatpak };
// The views point at string literals, so they stay valid for the whole run and the table can be
// built at compile time.
struct Row {
  Kind kind;
  std::string_view name;
  std::string_view identifier;
};

// Several names may share an identifier, but a pair of kind and name should occur once: the scan
// stops at the first match, so a later duplicate has no effect. Matching respects case, which is
// why "Discord" and "discord" both have a row.
constexpr std::array kTable{
    // call applications
    Row{Kind::Binary, "zoom", "us.zoom.xos"},
    Row{Kind::Binary, "ZoomLauncher", "us.zoom.xos"},
    Row{Kind::Binary, "slack", "com.tinyspeck.slackmacgap"},
    Row{Kind::Binary, "signal-desktop", "org.whispersystems.signal-desktop"},
    Row{Kind::Binary, "telegram-desktop", "ru.keepcoder.Telegram"},
    Row{Kind::Binary, "Telegram", "ru.keepcoder.Telegram"},
    Row{Kind::Binary, "Discord", "com.hnc.Discord"},
    Row{Kind::Binary, "discord", "com.hnc.Discord"},
    Row{Kind::Binary, "teams-for-linux", "com.microsoft.teams2"},
    Row{Kind::Binary, "teams", "com.microsoft.teams2"},
    Row{Kind::Binary, "webex", "Cisco-Systems.Spark"},
    Row{Kind::Binary, "CiscoCollabHost", "Cisco-Systems.Spark"},
    // browsers
    Row{Kind::Binary, "firefox", "org.mozilla.firefox"},
    Row{Kind::Binary, "firefox-esr", "org.mozilla.firefox"},
    Row{Kind::Binary, "firefox-bin", "org.mozilla.firefox"},
    Row{Kind::Binary, "chrome", "com.google.Chrome"},
    Row{Kind::Binary, "google-chrome", "com.google.Chrome"},
    Row{Kind::Binary, "chromium", "com.google.Chrome"},
    Row{Kind::Binary, "brave", "com.brave.Browser"},
    Row{Kind::Binary, "vivaldi-bin", "com.vivaldi.Vivaldi"},
    Row{Kind::Binary, "msedge", "com.microsoft.edgemac"},
    // flatpak ids that differ from the identifiers above
    Row{Kind::Flatpak, "com.slack.Slack", "com.tinyspeck.slackmacgap"},
    Row{Kind::Flatpak, "org.signal.Signal", "org.whispersystems.signal-desktop"},
    Row{Kind::Flatpak, "org.telegram.desktop", "ru.keepcoder.Telegram"},
    Row{Kind::Flatpak, "com.discordapp.Discord", "com.hnc.Discord"},
    Row{Kind::Flatpak, "com.github.IsmaelMartinez.teams_for_linux", "com.microsoft.teams2"},
    Row{Kind::Flatpak, "org.chromium.Chromium", "com.google.Chrome"},
    Row{Kind::Flatpak, "com.microsoft.Edge", "com.microsoft.edgemac"},
};

std::optional<std::string> lookup(Kind kind, std::string_view name) {
  for (const auto& r : kTable) {
    if (r.kind == kind && r.name == name) return std::string(r.identifier);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> identifier_for_binary(std::string_view binary) {
  return lookup(Kind::Binary, binary);
}

std::string identifier_for_flatpak(std::string_view app_id) {
  // "org.mozilla.firefox" has no flatpak row and comes back unchanged, which equals the identifier
  // of the firefox binary.
  if (auto id = lookup(Kind::Flatpak, app_id)) return *id;
  return std::string(app_id);
}

std::optional<std::string> process_identifier(std::optional<std::string_view> flatpak_id,
                                              std::optional<std::string_view> binary) {
  // An empty id counts as absent. Any other id ends the search, even one the table lacks, so the
  // binary name is then not consulted.
  if (flatpak_id && !flatpak_id->empty()) return identifier_for_flatpak(*flatpak_id);
  if (binary) return identifier_for_binary(*binary);
  return std::nullopt;
}

}  // namespace desktop
