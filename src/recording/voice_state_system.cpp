// The voice state on the system's audio service and microphone authorisation.
#include "platform/mic_auth/permissions.hpp"
#include "platform/audio/audio_backend.hpp"
#include "recording/voice_commands.hpp"

namespace voice_commands {

std::shared_ptr<VoiceState> system_voice_state(std::shared_ptr<platform::audio::Backend> audio) {
  return std::make_shared<VoiceState>(
      std::move(audio), MicAccess{[] { return permissions::check_microphone_permission(); },
                                  [] { permissions::request_microphone_permission(); }});
}

}  // namespace voice_commands
