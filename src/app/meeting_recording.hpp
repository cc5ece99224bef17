// The recording as call detection sees it, answered from the recording state: whether a
// recording runs and which devices the meeting prompt offers.
#pragma once

#include <memory>

#include "meeting/meeting_detect.hpp"
#include "platform/audio/audio_backend.hpp"
#include "recording/recording_state.hpp"

namespace meeting_recording {

// Whether a recording of this state's manager is running or paused.
bool recording_active(const recording_state::RecordingState& recording);
// The device block of the prompt: the saved choice and the devices listed, or null when no device
// is listed.
meeting_detect::Json geraete_fuer_toast(platform::audio::Backend& audio);

// The view of that state for detection; it keeps the state for as long as it lives.
std::shared_ptr<const meeting_detect::RecordingView> view(
    std::shared_ptr<recording_state::RecordingState> recording);

}  // namespace meeting_recording
