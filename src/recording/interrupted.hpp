// Recordings that a crash, a kill or a power cut ended: their tracks are on disk, readable, but
// without "mixed.wav" or "meta.json". At start-up such a recording is finished from what is on
// disk, so it is listed and sent like any other left-over recording.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace recording_commands {

// Brings the size fields of a 16-bit PCM track written by this program ("mic.wav", "sys.wav")
// to what is on disk, cutting a torn last frame. Answers whether the file was changed; a file
// of another form is left as it is (false).
std::expected<bool, std::string> repair_track_header(const std::filesystem::path& track);

// Finishes every interrupted recording in the "session-" folders of the recordings folder whose
// tracks were last written before `before` (the program's start) and that is not `active`:
// headers repaired, the mix made, "meta.json" written (title and start from the folder's name,
// the end from the tracks). A recording shorter than a false start's 4 s is deleted, as a stop
// would. Leftover temporary files ("*.tmp-N") older than `before` are removed. Answers how many
// recordings were finished.
std::uint64_t finish_interrupted(const std::filesystem::path& recordings_dir,
                                 std::chrono::system_clock::time_point before,
                                 const std::optional<std::filesystem::path>& active);

// Finishes one recording whose stop failed (its mix or description could not be written) as an
// interrupted one is finished. True when nothing is left to do: the recording is complete, or
// its folder is gone (a false start is deleted); false while it still cannot be finished.
bool finish_stopped(const std::filesystem::path& folder);

}  // namespace recording_commands
