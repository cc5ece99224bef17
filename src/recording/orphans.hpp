// Recordings left on this computer: the list the pages poll (with its clean-up of old folders),
// and the two maintenance commands that delete one folder and write a missing "meta.json".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "recording/recording_folders.hpp"
#include "recording/recording_state.hpp"
#include "shell/app.hpp"

namespace orphans {

using TimePoint = std::chrono::system_clock::time_point;

struct PendingRecording {
  std::string session_path;
  std::string title;
  std::string started_at;
  double duration_seconds = 0;
  std::uint64_t size_bytes = 0;
  bool uploaded = false;
  bool uploading = false;
  // Where it is sent; none for a recording of unknown destination (written before it was kept).
  std::optional<recording_commands::Destination> destination;
};

// {"sessionPath","title","startedAt","durationSeconds","sizeBytes","uploaded","uploading",
//  "destination": {"apiUrl","userId"} or null}.
nlohmann::ordered_json to_json(const PendingRecording& p);
nlohmann::ordered_json to_json(const std::vector<PendingRecording>& list);

// A marker file written less than 30 minutes before `now` (one in the future is not fresh).
bool marker_jung(const std::filesystem::path& file, TimePoint now);
// "uploaded.json" fresh in `folder` or in one of its direct subfolders.
bool marker_frisch(const std::filesystem::path& folder, TimePoint now);
// Whole days since the folder's modification; none when unreadable or in the future.
std::optional<std::uint64_t> age_days(const std::filesystem::path& folder, TimePoint now);
// Appends the folder's recording when it has "mixed.wav" and a readable "meta.json" (and, if
// uploaded, a fresh marker).
bool try_add(const std::filesystem::path& folder, std::vector<PendingRecording>& list,
             TimePoint now);

// Scans the recordings folder, deletes what is old enough, and answers the list newest first.
// `state` may be null (nothing counts as uploading then).
std::vector<PendingRecording> list_orphaned(const std::filesystem::path& recordings_dir,
                                            const recording_state::RecordingState* state,
                                            TimePoint now);
// The command: an empty list when the recordings folder cannot be determined.
std::vector<PendingRecording> rec_list_orphaned(const shell::AppHandle& app,
                                                const recording_state::RecordingState& state);

// Deletes one folder inside the recordings folder. Refused for paths outside it, for the
// folder of the running recording and for a folder being uploaded; links are never followed.
// `active_folder` is the folder of the running recording, if any.
std::expected<void, std::string> delete_orphan(
    const std::filesystem::path& recordings_dir, recording_state::RecordingState& state,
    const std::optional<std::filesystem::path>& active_folder, const std::string& session_path);

// Writes "meta.json" for top-level folders that hold "mixed.wav" but none; answers how many.
std::expected<std::uint64_t, std::string> migrate_orphans(
    const std::filesystem::path& recordings_dir, TimePoint now);

}  // namespace orphans
