/*
 * Lists the recordings still on disk, clears out old folders while doing so, and offers deletion
 * and the writing of a missing "meta.json". A recording may lie directly in the recordings folder
 * or one level deeper inside a session folder, so the scan looks at both levels. What is listed or
 * removed depends on marker files and modification times; the recording state adds recordings
 * whose stop failed and tells which ones are being uploaded. Deletion takes a folder's upload mark
 * first, so that it and an upload exclude each other. The caller passes the current time in, which
 * keeps the age rules independent of the system clock.
 */
#include "recording/orphans.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "audio/wav.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/rfc3339.hpp"
#include "core/utf8.hpp"
#include "recording/recording_folders.hpp"

namespace orphans {
namespace fs = std::filesystem;

namespace {
constexpr const char* kLog = "app_lib::recording_commands";
// How long an uploaded recording stays on the list, counted from the writing of its marker.
constexpr std::int64_t kFreshSecs = 1800;
constexpr std::int64_t kDaySecs = 86400;

std::optional<TimePoint> mtime(const fs::path& p) { return recording_commands::modified_at(p); }

// Looks at the entry itself without following a link, so a dangling link counts as existing; a
// lookup error counts as absent.
bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

using recording_commands::is_real_dir;

// Direct subfolders in the order the file system lists them (links are passed over).
std::vector<fs::path> subfolders(const fs::path& folder) {
  // An unreadable folder gives an empty list, and an error on the way ends the loop with what was
  // found so far.
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (is_real_dir(*it)) out.push_back(it->path());
  return out;
}

// Looks one level down as well, because the marker lies beside the recording, which may be in a
// subfolder of a session folder.
bool has_marker(const fs::path& folder) {
  if (exists_entry(folder / "uploaded.json")) return true;
  for (const auto& s : subfolders(folder))
    if (exists_entry(s / "uploaded.json")) return true;
  return false;
}

// Errors are dropped, as the scan goes on with the next folder either way. A link inside the tree
// is removed as a link; its target stays.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Unreadable and not valid UTF-8 give the same answer, since neither can be parsed.
std::optional<std::string> read_text(const fs::path& p) {
  auto s = files::read_all(p);
  if (!s || !utf8::is_valid(*s)) return std::nullopt;
  return std::move(*s);
}

// A recording whose stop could not finish it (a full disk): its tracks are there, its mix and
// description not yet. Listed with what the folder tells, so it can be seen and sent.
std::optional<PendingRecording> kept_entry(const fs::path& folder, TimePoint now) {
  if (recording_commands::finish_discard(folder)) return std::nullopt;
  // With both files there, the folder is a matter for try_add; an entry made here as well would
  // list the recording twice.
  if (exists_entry(folder / "mixed.wav") && exists_entry(folder / "meta.json")) return std::nullopt;
  std::uint64_t size = 0;
  bool tracks = false;
  for (const char* name : {"mic.wav", "sys.wav"}) {
    std::error_code ec;
    auto st = fs::symlink_status(folder / name, ec);
    // A link or folder that merely bears a track's name does not count as a track.
    if (ec || !fs::is_regular_file(st)) continue;
    tracks = true;
    auto n = fs::file_size(folder / name, ec);
    // A track whose size cannot be read still gets the recording listed, adding nothing to the
    // sum.
    if (!ec) size += n;
  }
  if (!tracks) return std::nullopt;
  auto named = recording_commands::parse_folder_name(utf8::lossy(folder.filename().native()));
  PendingRecording p;
  p.session_path = recording_commands::path_text(folder);
  // The title saved at the start wins over the folder's name, which holds it only as a slug. The
  // start time falls back from the name to the folder's modification time and then to `now`; the
  // duration stays 0.
  p.title = recording_commands::read_start_title(folder).value_or(named.title);
  p.started_at = rfc3339::format_utc(named.start ? *named.start : mtime(folder).value_or(now));
  p.size_bytes = size;
  p.destination = recording_commands::read_destination(folder);
  return p;
}

// An upload in progress takes precedence over the marker of an earlier one. The text goes into the
// log line of the list, not into the JSON.
std::string status_text(const PendingRecording& p) {
  if (p.uploading) return "lädt";
  if (p.uploaded) return "verarbeitet";
  return "offen";
}
}  // namespace

nlohmann::ordered_json to_json(const PendingRecording& p) {
  nlohmann::ordered_json j;
  j["sessionPath"] = p.session_path;
  j["title"] = p.title;
  j["startedAt"] = p.started_at;
  // JSON has no NaN or infinity, so such a duration is written as null.
  if (std::isfinite(p.duration_seconds))
    j["durationSeconds"] = p.duration_seconds;
  else
    j["durationSeconds"] = nullptr;
  j["sizeBytes"] = p.size_bytes;
  j["uploaded"] = p.uploaded;
  j["uploading"] = p.uploading;
  if (p.destination)
    j["destination"] = {{"apiUrl", p.destination->api_url}, {"userId", p.destination->user_id}};
  else
    j["destination"] = nullptr;
  return j;
}

nlohmann::ordered_json to_json(const std::vector<PendingRecording>& list) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& p : list) arr.push_back(to_json(p));
  return arr;
}

bool marker_jung(const fs::path& file, TimePoint now) {
  auto t = mtime(file);
  if (!t || *t > now) return false;
  // The limit itself is outside: a marker 1799 s old is fresh, one of 1800 s is not.
  return now - *t < std::chrono::seconds(kFreshSecs);
}

bool marker_frisch(const fs::path& folder, TimePoint now) {
  if (marker_jung(folder / "uploaded.json", now)) return true;
  for (const auto& s : subfolders(folder))
    if (marker_jung(s / "uploaded.json", now)) return true;
  return false;
}

std::optional<std::uint64_t> age_days(const fs::path& folder, TimePoint now) {
  auto t = mtime(folder);
  if (!t || *t > now) return std::nullopt;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - *t).count();
  // The check above keeps the difference from being negative, and the division rounds down: 172799
  // s is 1 day, 172800 s is 2.
  return static_cast<std::uint64_t>(secs / kDaySecs);
}

bool try_add(const fs::path& folder, std::vector<PendingRecording>& list, TimePoint now) {
  if (recording_commands::finish_discard(folder)) return false;
  bool uploaded = false;
  if (exists_entry(folder / "uploaded.json")) {
    // Once its marker is no longer fresh, an uploaded recording leaves the list although its
    // folder can still be on disk.
    if (!marker_jung(folder / "uploaded.json", now)) return false;
    uploaded = true;
  }
  auto mixed = folder / "mixed.wav";
  if (!exists_entry(mixed) || !exists_entry(folder / "meta.json")) return false;
  auto text = read_text(folder / "meta.json");
  if (!text) return false;
  auto meta = recording_commands::meta_from_text(*text);
  if (!meta) return false;
  PendingRecording p;
  p.session_path = recording_commands::path_text(folder);
  p.title = meta->title;
  p.started_at = meta->started_at;
  p.duration_seconds = meta->duration_seconds;
  std::error_code ec;
  auto size = fs::file_size(mixed, ec);
  p.size_bytes = ec ? 0 : size;
  // `uploading` stays false here; list_orphaned fills it in for the finished list.
  p.uploaded = uploaded;
  p.destination = recording_commands::read_destination(folder);
  list.push_back(std::move(p));
  return true;
}

// Reading the list also deletes: marked folders after seven days and empty ones after one. Folders
// whose age cannot be told are kept. The recordings awaiting their finish are added after the
// scan, then the upload flags are set, the list is logged and finally sorted.
std::vector<PendingRecording> list_orphaned(const fs::path& recordings_dir,
                                            const recording_state::RecordingState* state,
                                            TimePoint now) {
  std::vector<PendingRecording> list;
  std::error_code ec;
  fs::directory_iterator it(recordings_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!is_real_dir(*it)) continue;
    const fs::path folder = it->path();
    if (recording_commands::finish_discard(folder)) continue;
    if (has_marker(folder)) {
      auto age = age_days(folder, now);
      // The seven days count from the folder's own modification, not from the marker's.
      if (age && *age >= 7) {
        remove_tree(folder);
        continue;
      }
      // Past the marker's half hour but short of seven days, the folder stays on disk without
      // being listed.
      if (!marker_frisch(folder, now)) continue;
    }
    std::error_code lec;
    if (fs::directory_iterator inner(folder, lec); !lec && inner == fs::directory_iterator()) {
      auto age = age_days(folder, now);
      // An empty folder gets a day's grace, because rec_start makes the session folder before the
      // capture puts anything into it.
      if (age && *age >= 1) remove_tree(folder);
      continue;
    }
    // Either the folder is itself a recording, or the first subfolder that qualifies is taken for
    // it.
    if (try_add(folder, list, now)) continue;
    for (const auto& sub : subfolders(folder))
      if (try_add(sub, list, now)) break;
  }

  if (state) {
    std::error_code cec;
    const auto root = fs::weakly_canonical(recordings_dir, cec);
    for (const auto& folder : state->to_finish()) {
      auto rel = folder.lexically_relative(cec ? recordings_dir : root);
      // "session-a/x" lies inside the recordings folder; a relative path that is empty or begins
      // with ".." does not, and such a recording is passed over.
      if (rel.empty() || *rel.begin() == "..") continue;
      if (auto p = kept_entry(folder, now)) list.push_back(std::move(*p));
    }
    // Asked after both sources are merged, so that scanned and unfinished recordings are treated
    // alike.
    for (auto& p : list) p.uploading = state->is_uploading(fs::path(p.session_path));
  }
  if (!list.empty()) {
    std::string entries;
    for (const auto& p : list) {
      if (!entries.empty()) entries += ", ";
      entries += log_text::title(p.title) + " [" + status_text(p) + "]";
    }
    MLOG_INFO(kLog, "REC Liste: {}", entries);
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const PendingRecording& a, const PendingRecording& b) {
                     // The stamps are compared as text, which gives the order of time as long as
                     // they share one format. Equal stamps keep the order in which they were
                     // found.
                     return a.started_at > b.started_at;
                   });
  return list;
}

std::vector<PendingRecording> rec_list_orphaned(const shell::AppHandle& app,
                                                const recording_state::RecordingState& state) {
  auto dir = recording_commands::local_recordings_dir(app);
  if (!dir) return {};
  return list_orphaned(*dir, &state, std::chrono::system_clock::now());
}

std::expected<void, std::string> delete_orphan(const fs::path& recordings_dir,
                                               recording_state::RecordingState& state,
                                               const std::optional<fs::path>& active_folder,
                                               const std::string& session_path) {
  auto target = recording_commands::resolve_inside(recordings_dir, session_path);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  auto st = fs::symlink_status(*target, ec);
  // A folder already gone counts as deleted, so repeating the command succeeds.
  if (ec || !fs::exists(st)) return {};

  // The running recording, and any folder holding it, stays.
  if (active_folder) {
    auto active = fs::weakly_canonical(*active_folder, ec);
    if (ec) active = active_folder->lexically_normal();
    // Compares whole path components: "/r/a/x" within "/r/a" gives "x" and is inside, an equal
    // path gives "." and is inside too, while "/r/ab" gives "../ab" and is not.
    auto within = [](const fs::path& inner, const fs::path& outer) {
      auto rel = inner.lexically_relative(outer);
      return !rel.empty() && *rel.begin() != "..";
    };
    // Both directions matter: the target may be the session folder around the running recording or
    // something inside that recording.
    if (within(active, *target) || within(*target, active))
      return std::unexpected("Die laufende Aufnahme kann nicht gelöscht werden: " + session_path);
  }
  // Hold the folder's upload mark while deleting, so no upload can begin meanwhile; a folder
  // holding a recording that is being uploaded is refused as well.
  auto mark = recording_state::UploadMark::take(state, *target);
  bool busy = !mark;
  if (!busy && !fs::is_symlink(st))
    for (const auto& sub : subfolders(*target))
      if (state.is_uploading(sub)) busy = true;
  if (busy) return std::unexpected("Die Aufnahme wird gerade hochgeladen: " + session_path);

  // Marked first: a deletion cut short is completed later, and the recording is never sent.
  if (auto r = recording_commands::discard_folder(*target); !r) return std::unexpected(r.error());
  return {};
}

// Works through the top-level folders and stops at the first description that cannot be written;
// those written before it stay. Since a folder with "meta.json" is skipped, a repeated run takes
// up where the last one ended.
std::expected<std::uint64_t, std::string> migrate_orphans(const fs::path& recordings_dir,
                                                          TimePoint now) {
  std::uint64_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(recordings_dir, ec), end;
  // A recordings folder that cannot be opened means nothing to migrate, not a failure.
  if (ec) return 0;
  for (; !ec && it != end; it.increment(ec)) {
    if (!is_real_dir(*it)) continue;
    const fs::path folder = it->path();
    if (recording_commands::finish_discard(folder)) continue;
    const auto mixed = folder / "mixed.wav";
    const auto meta_file = folder / "meta.json";
    if (!exists_entry(mixed) || exists_entry(meta_file)) continue;

    // "2025-03-04-091500-weekly-sync": start time and title from the folder name.
    auto named = recording_commands::parse_folder_name(utf8::lossy(folder.filename().native()));
    TimePoint start = now;
    std::string title = recording_commands::read_start_title(folder).value_or(named.title);
    // The modification time of the mix serves only for names of another form. A recognised name
    // without a usable stamp keeps `now` as the start.
    if (named.named) {
      if (named.start) start = *named.start;
    } else if (auto t = mtime(mixed)) {
      start = *t;
    }

    std::uint32_t rate = 0;
    double duration = 0;
    // A mix that cannot be opened or states a rate of 0 keeps rate and duration at 0, so the end
    // equals the start and the division below cannot fail. Example: 480000 frames at 48000 Hz are
    // 10 s.
    if (auto reader = wav::Reader::open(mixed); reader && reader->format().sample_rate != 0) {
      rate = reader->format().sample_rate;
      duration = static_cast<double>(reader->frames()) / rate;
    }
    auto end_time =
        start + std::chrono::duration_cast<TimePoint::duration>(
                    std::chrono::milliseconds(static_cast<std::int64_t>(duration * 1000)));

    recording_commands::PersistedMeta meta;
    meta.title = title;
    meta.started_at = rfc3339::format_utc(start);
    meta.ended_at = rfc3339::format_utc(end_time);
    meta.mic_sample_rate = rate;
    meta.duration_seconds = duration;
    if (auto r = recording_commands::write_meta(meta_file, meta); !r) {
      auto err = r.error();
      // The message below begins with "write" and the full path, so the shorter prefix is cut to
      // avoid saying it twice.
      static const std::string kPrefix = "write meta.json: ";
      if (err.rfind(kPrefix, 0) == 0) err = err.substr(kPrefix.size());
      return std::unexpected("write " + meta_file.string() + ": " + err);
    }
    // The folder's name carries the title's words: the title is written as the log tail hides it.
    MLOG_INFO(kLog, "migrated orphan: {} in {}", log_text::title(title), recordings_dir.string());
    ++count;
  }
  return count;
}

}  // namespace orphans
