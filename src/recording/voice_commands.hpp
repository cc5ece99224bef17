// The voice clip for dictation: "voice_start", "voice_stop", "voice_cancel".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/mic_auth/mic_auth.hpp"

namespace platform::audio {
class Backend;
}

namespace voice_commands {

struct VoiceStartResult {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 1;
  std::string device;
};
struct VoiceStopResult {
  std::string wav_base64;
  double duration_secs = 0;
  std::uint32_t sample_rate = 16000;
  std::uint16_t channels = 1;
};
// {"sample_rate","channels","device"} / {"wav_base64","duration_secs","sample_rate","channels"}
void to_json(nlohmann::ordered_json& j, const VoiceStartResult& r);
void to_json(nlohmann::json& j, const VoiceStartResult& r);
void to_json(nlohmann::ordered_json& j, const VoiceStopResult& r);
void to_json(nlohmann::json& j, const VoiceStopResult& r);

struct ActiveVoice;

// The shared state of the voice clip: a mutex around the running clip, held by the command rows.
class VoiceState {
 public:
  // The microphone authorisation is the system's unless one is handed in.
  explicit VoiceState(std::shared_ptr<platform::audio::Backend> backend,
                      std::shared_ptr<platform::mic_auth::MicAuth> mic_auth = nullptr);
  ~VoiceState();
  VoiceState(const VoiceState&) = delete;
  VoiceState& operator=(const VoiceState&) = delete;

 private:
  friend std::expected<VoiceStartResult, std::string> voice_start(VoiceState&);
  friend std::expected<VoiceStopResult, std::string> voice_stop(VoiceState&);
  friend std::expected<void, std::string> voice_cancel(VoiceState&);
  std::shared_ptr<platform::audio::Backend> backend_;
  std::shared_ptr<platform::mic_auth::MicAuth> mic_auth_;
  std::mutex mutex_;
  bool poisoned_ = false;  // a command failed unexpectedly while holding the lock
  std::unique_ptr<ActiveVoice> active_;
};

// The voice state of the program: on its audio backend, with the system's authorisation.
std::shared_ptr<VoiceState> system_voice_state(std::shared_ptr<platform::audio::Backend> audio);

std::expected<VoiceStartResult, std::string> voice_start(VoiceState& state);
std::expected<VoiceStopResult, std::string> voice_stop(VoiceState& state);
// Always answers null (success) unless the state is poisoned.
std::expected<void, std::string> voice_cancel(VoiceState& state);

// The clip's samples as 16-bit mono at 16000 Hz (mixing interleaved channels first).
std::vector<float> to_16k_mono(std::vector<float> samples, std::uint32_t rate,
                               std::uint16_t channels);

}  // namespace voice_commands
