// Application identifiers for Linux processes: the identifiers the call tables use, looked up
// from a flatpak application id or the name of the running binary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// The identifier of a binary name ("zoom" -> "us.zoom.xos"); none for names not in the table.
std::optional<std::string> identifier_for_binary(std::string_view binary);

// A flatpak application id mapped to the identifier of the same application where the table
// knows it ("com.slack.Slack" -> "com.tinyspeck.slackmacgap"); otherwise the id itself.
std::string identifier_for_flatpak(std::string_view app_id);

// Both together: the flatpak id wins when there is one.
std::optional<std::string> process_identifier(std::optional<std::string_view> flatpak_id,
                                              std::optional<std::string_view> binary);

}  // namespace desktop
