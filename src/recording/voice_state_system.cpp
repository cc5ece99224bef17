// The voice state on the system's audio service and microphone authorisation.
#include "platform/mic_auth/permissions.hpp"
#include "platform/audio/audio_backend.hpp"
#include "recording/voice_commands.hpp"

namespace voice_commands {

VoiceState::VoiceState()
    : VoiceState(platform::audio::make_system_backend(),
                 MicAccess{[] { return permissions::check_microphone_permission(); },
                           [] { permissions::request_microphone_permission(); }}) {}

}  // namespace voice_commands
