// The voice state on the system's audio service and microphone authorisation.
#include "platform/audio/audio_backend.hpp"
#include "platform/mic_auth/mic_auth.hpp"
#include "recording/voice_commands.hpp"

namespace voice_commands {

std::shared_ptr<VoiceState> system_voice_state(std::shared_ptr<platform::audio::Backend> audio) {
  return std::make_shared<VoiceState>(std::move(audio), platform::mic_auth::system_mic_auth());
}

}  // namespace voice_commands
