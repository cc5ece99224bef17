// The recording subsystem's rows of the command table: recording, upload, left-over recordings,
// log access, the voice reference and clip, and the microphone permission.
#pragma once

#include <memory>
#include <vector>

#include "recording/recording_state.hpp"
#include "recording/voice_commands.hpp"
#include "shell/command_rows.hpp"

namespace recording_rows {

// The rows work on these states for as long as the table lives.
std::vector<commands::Row> recording_rows(std::shared_ptr<recording_state::RecordingState> state,
                                          std::shared_ptr<voice_commands::VoiceState> voice);

}  // namespace recording_rows
