// The recording window of the pages: opened once with its sizes and brought to the front when
// asked again, closed on request; with its two rows of the command table.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/command_rows.hpp"

namespace recording_commands {

// --- window (async: open) ---
std::expected<void, std::string> rec_open_window(shell::AppHandle app);
std::expected<void, std::string> rec_close_window(shell::AppHandle app);

// "rec_open_window" and "rec_close_window".
void add_window_rows(std::vector<commands::Row>& t);

}  // namespace recording_commands
