// Recording folders below "<cache>/recordings" and the side files written next to the tracks:
// "meta.json" (the recording's description) and "uploaded.json" (the upload marker).
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "audio/recorder.hpp"
#include "core/rfc3339.hpp"
#include "shell/app.hpp"
#include "upload/types.hpp"

namespace recording_commands {

// "<cache>/recordings", created with its ancestors on every call.
std::expected<std::filesystem::path, std::string> local_recordings_dir(const shell::AppHandle& app);
std::expected<std::filesystem::path, std::string> recordings_dir_in(
    const std::filesystem::path& cache_dir);

// The content of "meta.json".
struct PersistedMeta {
  std::string title;
  std::string started_at;  // RFC 3339, "+00:00"
  std::string ended_at;
  std::string mic_device;
  std::string sys_device;
  std::uint32_t mic_sample_rate = 0;
  std::uint32_t sys_sample_rate = 0;
  std::optional<float> mic_peak_dbfs;  // none also for a level that is not finite
  std::optional<float> sys_peak_dbfs;
  double duration_seconds = 0;
};

// End minus start in whole milliseconds, divided by 1000.
double duration_seconds(rfc3339::TimePoint started, rfc3339::TimePoint ended);

PersistedMeta meta_from_artifacts(const recorder::RecordingArtifacts& a);
// The indented form, keys in the file's order.
std::string meta_to_text(const PersistedMeta& m);
// An object with every key but the peak levels, or an array of the ten values in order;
// a key given twice, a missing key or a value of another type is an error.
std::expected<PersistedMeta, std::string> meta_from_text(std::string_view text);

// Writes folder/"meta.json" through a temporary file; "write meta.json: <error>". The tracks
// and the mix it describes are on the disk before it is.
std::expected<void, std::string> persist_meta(const std::filesystem::path& folder,
                                              const recorder::RecordingArtifacts& artifacts);
std::expected<void, std::string> write_meta(const std::filesystem::path& file,
                                            const PersistedMeta& meta);

// Writes folder/"uploaded.json"; a failure is logged, and answered false.
bool mark_uploaded(const std::filesystem::path& folder, const std::string& markdown_path);

// A recording the user threw away (or a false start) stays thrown away: the marker
// "discarded" is written into the folder and synced before anything is deleted, the tracks go
// next and the marker last. A folder with the marker (or inside one with it) is never finished,
// listed or sent; whoever meets it completes its deletion.
inline constexpr const char* kDiscardedMarker = "discarded";
// Marks and deletes the folder; the error names what could not be deleted (the marker is then
// in place, and the next look completes the deletion).
std::expected<void, std::string> discard_folder(const std::filesystem::path& folder);
// Completes the deletion of a folder when it, or its parent, carries the marker; true then
// (whether or not all of it could go).
bool finish_discard(const std::filesystem::path& folder);

// Where a recording belongs: the knowledge server (its base address, without trailing "/") and
// the user it was recorded for. Kept in "destination.json" next to the tracks; the key is never
// stored. A recording is sent only with credentials of its own destination.
struct Destination {
  std::string api_url;
  std::string user_id;
  bool operator==(const Destination&) const = default;
};
Destination destination_of(const upload::UploadRequest& req);
// Compact {"api_url":…,"user_id":…}, written through a temporary file and synced.
std::expected<void, std::string> write_destination(const std::filesystem::path& folder,
                                                   const Destination& destination);
// The title given at the start, kept beside the tracks in "title.txt" (UTF-8, synced), so that
// a recording finished after a crash carries it rather than its folder's slug.
std::expected<void, std::string> write_start_title(const std::filesystem::path& folder,
                                                   const std::string& title);
// None when the file is missing, larger than 4 KiB, not UTF-8 or blank.
std::optional<std::string> read_start_title(const std::filesystem::path& folder);
// None when the file is missing or not of that form (a recording of unknown destination).
std::optional<Destination> read_destination(const std::filesystem::path& folder);
// Refusal text when `req` does not belong to the recording's destination; none when it does.
// A recording of unknown destination belongs to whoever sends it by hand (`by_hand`), and to
// nobody for the background retry.
std::optional<std::string> destination_refusal(const std::optional<Destination>& destination,
                                               const upload::UploadRequest& req, bool by_hand);

// Modification time of a path, without following a final link.
std::optional<std::chrono::system_clock::time_point> modified_at(const std::filesystem::path& p);
// A directory itself, not a link to one.
bool is_real_dir(const std::filesystem::directory_entry& e);

// What a recording folder's name "2025-03-04-091500-weekly-sync" tells: named is whether it has
// that form (a date and a time of six digits); then the start parsed from it (none when that
// fails) and the title ("weekly sync", "Aufnahme" when there is none).
struct NamedFolder {
  bool named = false;
  std::optional<std::chrono::system_clock::time_point> start;
  std::string title = "Aufnahme";
};
NamedFolder parse_folder_name(const std::string& name);

// Makes the entries of a folder (a rename or a new file in it) survive a power cut.
void sync_folder(const std::filesystem::path& folder);
// Waits until the file's bytes are on the disk; the errno text on failure.
std::expected<void, std::string> sync_file(const std::filesystem::path& file);

// A path text that may have come from a page, checked to name a folder strictly inside the
// recordings folder: no "..", no link that leads out, no sibling that only shares a prefix.
// Answers the resolved path.
std::expected<std::filesystem::path, std::string> resolve_inside(
    const std::filesystem::path& recordings_dir, std::string_view session_path);

// Path text as the pages get it (bytes that are not UTF-8 replaced by U+FFFD).
std::string path_text(const std::filesystem::path& p);

}  // namespace recording_commands
