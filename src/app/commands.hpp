// The native command table: the rows of every subsystem, put together when the program starts.
#pragma once

#include <memory>
#include <vector>

#include "meeting/meeting_actions.hpp"
#include "meeting/meeting_watch.hpp"
#include "recording/recording_state.hpp"
#include "recording/voice_commands.hpp"
#include "shell/command_rows.hpp"

namespace commands {

// The states the rows work on.
struct Subsystems {
  std::shared_ptr<recording_state::RecordingState> recording;
  std::shared_ptr<voice_commands::VoiceState> voice;
  std::shared_ptr<meeting_watch::MeetingWatchState> watch;
  std::shared_ptr<meeting_actions::MeetingActions> actions;
};

// Every command the pages call: recording, the program's own (screenshot), meeting.
std::vector<Row> table(const Subsystems& parts);

}  // namespace commands
