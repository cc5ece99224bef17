/*
 * Records a short voice sample through the recording engine, cuts it to a clip and keeps it as one
 * WAV file in the recordings folder. A capture checks the permission, records into a folder of its
 * own, waits, stops exactly that recording, extracts the clip to a temporary file and renames it
 * over the saved one. The two readers look only at the saved file, and the rename is what keeps
 * them from seeing a half-written clip. A step that fails ends the capture with its error text.
 */
#include "recording/voice_reference.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include "audio/wav.hpp"
#include "core/atomic_file.hpp"
#include "platform/mic_auth/permissions.hpp"
#include "recording/recording_commands.hpp"
#include "recording/recording_folders.hpp"

namespace recording_commands {
namespace fs = std::filesystem;

// No value gives 6; 1 becomes 3, 10 stays 10 and 60 becomes 15.
std::uint64_t voice_capture_secs(std::optional<std::uint64_t> seconds) {
  if (!seconds) return 6;
  return std::clamp<std::uint64_t>(*seconds, 3, 15);
}

// Success is always true; a sample too quiet or too short comes back as an error. The call lasts
// at least as long as the given sleep, which the caller supplies so that the wait can be replaced.
std::expected<bool, std::string> capture_voice_reference(const shell::AppHandle& app,
                                                         recording_state::RecordingState& state,
                                                         std::optional<std::string> mic_device,
                                                         std::optional<std::uint64_t> seconds,
                                                         const Sleeper& sleep) {
  if (auto refusal = permission_refusal(
          state.mic_auth(), state.mic_auth().status(),
          {permissions::kAskedText, "Mikrofon-Zugriff durch System-Policy eingeschränkt.",
           permissions::kDeniedText}))
    return std::unexpected(*refusal);
  const auto secs = voice_capture_secs(seconds);
  auto dir = local_recordings_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto capture = *dir / ("voiceref-" + utc_stamp(std::chrono::system_clock::now()));
  std::error_code ec;
  // Remembers whether this call made the folder, so that a failed start removes only its own.
  const bool created = files::create_private_dirs(capture, ec);
  if (ec) return std::unexpected("voiceref dir: " + ec.message());
  auto mic = non_blank(mic_device);

  auto manager = state.manager();
  // Two layers of result: the outer one tells whether the blocking job ran, the inner one what the
  // recorder answered. Both must be checked before the recording's id is read.
  auto started =
      run_blocking<std::expected<std::uint64_t, std::string>>(app, [manager, mic, capture] {
        return manager->start_recording("voice-reference", mic, std::nullopt, capture);
      });
  // remove deletes a folder only when it is empty, so anything already recorded stays.
  if (created && (!started || !*started)) fs::remove(capture, ec);
  if (!started) return std::unexpected(started.error());
  if (!*started) return std::unexpected(started->error());
  sleep(std::chrono::seconds(secs));
  // Only the sample itself is stopped: when another command stopped it meanwhile and a meeting
  // started, the meeting goes on untouched and the capture answers "not recording".
  const std::uint64_t sample = **started;
  auto stopped = run_blocking<std::expected<recorder::RecordingArtifacts, std::string>>(
      app, [manager, sample] { return manager->stop_recording(sample); });
  if (!stopped) return std::unexpected(stopped.error());
  if (!*stopped) return std::unexpected(stopped->error());

  // The new sample goes to a temporary sibling first: the saved one is replaced only by a
  // finished clip and never left torn or lost by a failed capture.
  const auto target = *dir / "voice_reference.wav";
  std::random_device rd;
  // The temporary file lies beside the target, so the rename stays within one file system; the
  // random suffix keeps parallel captures apart.
  auto tmp = target;
  tmp += ".tmp-" + std::to_string(rd());
  auto clip = wav::extract_reference_clip((*stopped)->mic_path, tmp, 8.0f);
  if (!clip) {
    fs::remove(tmp, ec);
    return std::unexpected(clip.error());
  }
  fs::remove_all(capture, ec);
  // The extraction worked but found no usable clip. The sample saved earlier is untouched.
  if (!*clip) {
    fs::remove(tmp, ec);
    return std::unexpected(std::string("Zu leise oder zu kurz — bitte etwas länger sprechen."));
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    std::string err = "rename " + target.string() + ": " + ec.message();
    fs::remove(tmp, ec);
    return std::unexpected(err);
  }
  return true;
}

std::expected<bool, std::string> rec_capture_voice_reference(shell::AppHandle app,
                                                             recording_state::RecordingState& state,
                                                             std::optional<std::string> mic_device,
                                                             std::optional<std::uint64_t> seconds) {
  return capture_voice_reference(app, state, std::move(mic_device), seconds,
                                 [](std::chrono::seconds s) { std::this_thread::sleep_for(s); });
}

// A folder that cannot be determined and a failed file check both count as no sample.
bool rec_has_voice_reference(shell::AppHandle app) {
  auto dir = local_recordings_dir(app);
  if (!dir) return false;
  std::error_code ec;
  return fs::exists(*dir / "voice_reference.wav", ec);
}

std::optional<std::string> rec_get_voice_reference(shell::AppHandle app) {
  auto dir = local_recordings_dir(app);
  if (!dir) return std::nullopt;
  auto bytes = files::read_all(*dir / "voice_reference.wav");
  if (!bytes || bytes->size() < 1024) return std::nullopt;
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return std::nullopt;
  // The length includes the terminating NUL, which the resize below removes: 1024 bytes need 1369
  // characters and leave 1368.
  std::string out(sodium_base64_ENCODED_LEN(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes->data()),
                    bytes->size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace recording_commands
