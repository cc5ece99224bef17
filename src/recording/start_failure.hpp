// What the pages are told when a recording cannot start: "<code>: <German sentence>". The code is
// one of a few fixed words a page decides on ("already recording", "no sound server", "no
// microphone", "device busy"); failures without a code of their own carry their sentence alone.
// The engine's detail goes to the log, not to the user.
#pragma once

#include <optional>
#include <string>

#include "audio/recorder.hpp"
#include "platform/audio/audio_backend.hpp"

namespace start_failure {

inline constexpr const char* kAlreadyRecording = "already recording";
inline constexpr const char* kNoSoundServer = "no sound server";
inline constexpr const char* kNoMicrophone = "no microphone";
inline constexpr const char* kDeviceBusy = "device busy";

// The answer for a failed start. The sound server's devices tell an unreachable server from a
// missing microphone and from one that is there but cannot be opened; `mic_device` is the
// microphone the start asked for (none: the default input).
std::string answer(const recorder::StartError& error, platform::audio::Backend& audio,
                   const std::optional<std::string>& mic_device);

}  // namespace start_failure
