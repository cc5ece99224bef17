// The meeting subsystem's rows of the command table: the prompt window and its actions, the
// meeting-end watch, and the preparation and recap windows.
#pragma once

#include <memory>
#include <vector>

#include "meeting/meeting_actions.hpp"
#include "meeting/meeting_watch.hpp"
#include "shell/command_rows.hpp"

namespace meeting_rows {

// The rows work on these states for as long as the table lives.
std::vector<commands::Row> meeting_rows(std::shared_ptr<meeting_watch::MeetingWatchState> watch,
                                        std::shared_ptr<meeting_actions::MeetingActions> actions);

}  // namespace meeting_rows
