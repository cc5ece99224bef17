// The user's voice sample "voice_reference.wav" in the recordings folder: captured once through
// the recording engine, sent with every upload as the reference clip.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "recording/recording_state.hpp"
#include "shell/app.hpp"

namespace recording_commands {

// Capture length: 6 s by default, otherwise limited to 3..15 s.
std::uint64_t voice_capture_secs(std::optional<std::uint64_t> seconds);

using Sleeper = std::function<void(std::chrono::seconds)>;

// Records a sample and keeps its loudest 8 s. A capture that yields no clip keeps the sample
// saved earlier. Async.
std::expected<bool, std::string> rec_capture_voice_reference(shell::AppHandle app,
                                                             recording_state::RecordingState& state,
                                                             std::optional<std::string> mic_device,
                                                             std::optional<std::uint64_t> seconds);
std::expected<bool, std::string> capture_voice_reference(const shell::AppHandle& app,
                                                         recording_state::RecordingState& state,
                                                         std::optional<std::string> mic_device,
                                                         std::optional<std::uint64_t> seconds,
                                                         const Sleeper& sleep);

bool rec_has_voice_reference(shell::AppHandle app);
// Base64 of the sample, none when it is missing or shorter than 1024 bytes.
std::optional<std::string> rec_get_voice_reference(shell::AppHandle app);

}  // namespace recording_commands
