/*
 * Joins the recording and voice rows, the single screenshot row and the meeting rows into one
 * vector, in that order; each group receives only the shared states it works on.
 */
#include "app/commands.hpp"

#include "app/screenshot_commands.hpp"
#include "meeting/meeting_rows.hpp"
#include "recording/recording_rows.hpp"

namespace commands {

std::vector<Row> table(const Subsystems& parts) {
  std::vector<Row> t = recording_rows::recording_rows(parts.recording, parts.voice);
  t.push_back(sync("capture_screenshot", [](shell::AppHandle&, const Args&) -> Answer {
    return value_or_message(screenshot_commands::capture_screenshot());
  }));
  for (auto& row : meeting_rows::meeting_rows(parts.watch, parts.actions))
    t.push_back(std::move(row));
  return t;
}

}  // namespace commands
