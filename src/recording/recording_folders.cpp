/*
 * Keeps the state of a recording in small files beside its tracks, and reads, checks and deletes
 * that state again. Nothing is remembered in memory, so the folder alone tells what a recording
 * is, where it may be sent and whether it was thrown away. Metadata goes from the recorder's
 * artifacts through PersistedMeta to JSON text and returns through ten positional values. Order on
 * disk matters: tracks are synced before their metadata is written, and the discard marker is
 * written before the first deletion and removed after the other contents. Paths handed in as text
 * pass through resolve_inside, which confines them to the recordings folder.
 */
#include "recording/recording_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/rfc3339.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"
#include "upload/text.hpp"

namespace recording_commands {
namespace fs = std::filesystem;

namespace {
constexpr const char* kLog = "app_lib::recording_commands";

// A write error without the path the writer puts in front ("write /x/meta.json: No space" ->
// "No space"), so the caller can name the file its own way.
std::string io_text(const std::string& err, const fs::path& file) {
  for (std::string prefix : {"write " + file.string() + ": ", "rename " + file.string() + ": "})
    if (err.rfind(prefix, 0) == 0) return err.substr(prefix.size());
  return err;
}

// A 32-bit level as JSON: the shortest decimal that reads back as the same float.
nlohmann::ordered_json level_json(const std::optional<float>& v) {
  // JSON has no number for infinity or NaN, so such a level is stored as null, like an absent one.
  if (!v || !std::isfinite(*v)) return nullptr;
  std::array<char, 32> buf{};
  // Widening the float directly would expose its binary rounding: 0.1f would be written as
  // 0.10000000149011612. Going through the shortest text gives "0.1", and the double nearest to
  // that is written as 0.1.
  auto end = std::to_chars(buf.data(), buf.data() + buf.size(), *v).ptr;
  // Read back as the double nearest to that text (locale-independent, unlike strtod).
  double d = 0;
  std::from_chars(buf.data(), end, d);
  return d;
}

using Json = nlohmann::json;

std::expected<std::uint32_t, std::string> want_u32(const Json& v, const char* key) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  // Covers values held as signed integers. 4294967296 is one too large and fails both tests; a
  // number with a fraction part, even 48000.0, is no integer here and is refused.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  return std::unexpected(std::string("invalid value for `") + key + "`: expected u32");
}

// Null is a valid answer and gives an empty level, which is different from the error for a wrong
// type.
std::expected<std::optional<float>, std::string> want_level(const Json& v, const char* key) {
  if (v.is_null()) return std::optional<float>();
  if (v.is_number()) return std::optional<float>(static_cast<float>(v.get<double>()));
  return std::unexpected(strict_json::invalid_type(key, "f32 or null"));
}

std::expected<double, std::string> want_f64(const Json& v, const char* key) {
  if (v.is_number()) return v.get<double>();
  return std::unexpected(strict_json::invalid_type(key, "f64"));
}

// The order is a contract: meta_from_values addresses the values by index (0 to 4 texts, 5 and 6
// rates, 7 and 8 levels, 9 duration), and the array form of the file is read in this order. Moving
// a key means changing both.
constexpr std::array<const char*, 10> kKeys = {
    "title",           "started_at",      "ended_at",      "mic_device",    "sys_device",
    "mic_sample_rate", "sys_sample_rate", "mic_peak_dbfs", "sys_peak_dbfs", "duration_seconds"};

// Fills a PersistedMeta from the ten values in file order; a null pointer is a missing value.
std::expected<PersistedMeta, std::string> meta_from_values(std::array<const Json*, 10> v) {
  PersistedMeta m;
  // Values of the wrong type first (as a reader meets them), then what is missing.
  std::string* texts[] = {&m.title, &m.started_at, &m.ended_at, &m.mic_device, &m.sys_device};
  for (std::size_t i = 0; i < 5; ++i) {
    // A missing value is passed over here and reported by the later loop, so a wrong type in a
    // rate is named before a missing title.
    if (!v[i]) continue;
    auto s = strict_json::want_string(*v[i], kKeys[i]);
    if (!s) return std::unexpected(s.error());
    *texts[i] = std::move(*s);
  }
  std::uint32_t* rates[] = {&m.mic_sample_rate, &m.sys_sample_rate};
  for (std::size_t i = 5; i < 7; ++i) {
    if (!v[i]) continue;
    auto r = want_u32(*v[i], kKeys[i]);
    if (!r) return std::unexpected(r.error());
    *rates[i - 5] = *r;
  }
  if (v[9]) {
    auto d = want_f64(*v[9], kKeys[9]);
    if (!d) return std::unexpected(d.error());
    m.duration_seconds = *d;
  }
  // Names the first gap in file order. Only the two levels (7 and 8) may be absent; they are
  // converted after this check, so a missing title is reported before a level of the wrong type.
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!v[i] && i != 7 && i != 8) return std::unexpected(strict_json::missing_field(kKeys[i]));
  if (v[7]) {
    auto l = want_level(*v[7], kKeys[7]);
    if (!l) return std::unexpected(l.error());
    m.mic_peak_dbfs = *l;
  }
  if (v[8]) {
    auto l = want_level(*v[8], kKeys[8]);
    if (!l) return std::unexpected(l.error());
    m.sys_peak_dbfs = *l;
  }
  return m;
}

// Whether `p` lies strictly below `base` (both resolved), compared component by component.
bool strictly_below(const fs::path& base, const fs::path& p) {
  // Comparing whole components keeps siblings with a common prefix apart: for base /a/rec,
  // /a/rec/x is below it, but /a/recordings is not.
  auto b = base.begin(), e = base.end();
  auto q = p.begin();
  for (; b != e; ++b, ++q) {
    if (b->empty()) continue;
    if (q == p.end() || *q != *b) return false;
  }
  // At least one real component must remain. The base itself is refused, also when written with a
  // trailing slash, which only adds an empty component.
  for (; q != p.end(); ++q)
    if (!q->empty()) return true;
  return false;
}
}  // namespace

std::expected<fs::path, std::string> recordings_dir_in(const fs::path& cache_dir) {
  // With an empty cache path the join below would give the relative path "recordings", created in
  // whatever the working directory is.
  if (cache_dir.empty()) return std::unexpected(std::string("app_cache_dir: no cache directory"));
  auto dir = cache_dir / "recordings";
  std::error_code ec;
  files::create_private_dirs(dir, ec);
  if (ec) return std::unexpected("create " + dir.string() + ": " + ec.message());
  return dir;
}

std::expected<fs::path, std::string> local_recordings_dir(const shell::AppHandle& app) {
  return recordings_dir_in(app.paths().cache_dir);
}

double duration_seconds(rfc3339::TimePoint started, rfc3339::TimePoint ended) {
  // Whole milliseconds, with the rest cut off: 1.2349 s becomes 1234 ms and then 1.234. The result
  // is negative if the end lies before the start.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count();
  return static_cast<double>(ms) / 1000.0;
}

PersistedMeta meta_from_artifacts(const recorder::RecordingArtifacts& a) {
  PersistedMeta m;
  m.title = a.title;
  m.started_at = rfc3339::format_utc(a.started_at);
  m.ended_at = rfc3339::format_utc(a.ended_at);
  m.mic_device = a.mic_device;
  m.sys_device = a.sys_device;
  m.mic_sample_rate = a.mic_sample_rate;
  m.sys_sample_rate = a.sys_sample_rate;
  // A level of -inf or NaN stays unset, so the struct holds the same as what is read back from the
  // null in the file.
  if (a.mic_peak_dbfs && std::isfinite(*a.mic_peak_dbfs)) m.mic_peak_dbfs = *a.mic_peak_dbfs;
  if (a.sys_peak_dbfs && std::isfinite(*a.sys_peak_dbfs)) m.sys_peak_dbfs = *a.sys_peak_dbfs;
  m.duration_seconds = duration_seconds(a.started_at, a.ended_at);
  return m;
}

// The ordered JSON type keeps the order of these assignments, which matches kKeys. dump throws
// when a text is not valid UTF-8; write_meta turns that into an error.
std::string meta_to_text(const PersistedMeta& m) {
  nlohmann::ordered_json j;
  j["title"] = m.title;
  j["started_at"] = m.started_at;
  j["ended_at"] = m.ended_at;
  j["mic_device"] = m.mic_device;
  j["sys_device"] = m.sys_device;
  j["mic_sample_rate"] = m.mic_sample_rate;
  j["sys_sample_rate"] = m.sys_sample_rate;
  j["mic_peak_dbfs"] = level_json(m.mic_peak_dbfs);
  j["sys_peak_dbfs"] = level_json(m.sys_peak_dbfs);
  if (std::isfinite(m.duration_seconds))
    j["duration_seconds"] = m.duration_seconds;
  else
    j["duration_seconds"] = nullptr;
  return j.dump(2);
}

std::expected<PersistedMeta, std::string> meta_from_text(std::string_view text) {
  auto j = strict_json::parse(text);
  if (!j) return std::unexpected(j.error());
  // These pointers refer into the parsed document, so it must outlive the call of
  // meta_from_values. An entry left null means the key was not found.
  std::array<const Json*, 10> values{};
  if (j->is_object()) {
    // Objects are matched by key, so their order does not matter and unknown keys are ignored. An
    // array has only positions to go by and must therefore hold exactly ten values.
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (auto it = j->find(kKeys[i]); it != j->end()) values[i] = &*it;
  } else if (j->is_array()) {
    if (j->size() != kKeys.size())
      return std::unexpected("invalid length " + std::to_string(j->size()) +
                             ", expected 10 values");
    for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = &(*j)[i];
  } else {
    return std::unexpected(std::string("invalid type: expected struct PersistedMeta"));
  }
  return meta_from_values(values);
}

std::expected<void, std::string> write_meta(const fs::path& file, const PersistedMeta& meta) {
  std::string text;
  try {
    text = meta_to_text(meta);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (auto r = files::write_atomic(file, text); !r)
    return std::unexpected("write meta.json: " + io_text(r.error(), file));
  // Syncing the folder makes the new directory entry itself survive a power cut, not just the
  // file's contents.
  sync_folder(file.parent_path());
  return {};
}

// A track that cannot be synced does not stop the metadata from being written; only the result of
// write_meta is reported.
std::expected<void, std::string> persist_meta(const fs::path& folder,
                                              const recorder::RecordingArtifacts& artifacts) {
  // A power cut soon after must never leave a "meta.json" that describes an empty mix.
  for (const fs::path* track : {&artifacts.mic_path, &artifacts.sys_path, &artifacts.mixed_path})
    if (!track->empty()) (void)sync_file(*track);
  return write_meta(folder / "meta.json", meta_from_artifacts(artifacts));
}

bool mark_uploaded(const fs::path& folder, const std::string& markdown_path) {
  auto file = folder / "uploaded.json";
  nlohmann::json j = {{"markdown_path", markdown_path},
                      {"uploaded_at", rfc3339::format_utc(std::chrono::system_clock::now())}};
  // The failure is logged here and also returned as false, so the caller knows that the folder
  // carries no new mark although the upload is over.
  if (auto r = files::write_atomic(file, j.dump()); !r) {
    MLOG_WARN(kLog, "uploaded-Marker {} schreiben fehlgeschlagen: {}", file.string(),
              io_text(r.error(), file));
    return false;
  }
  sync_folder(folder);
  return true;
}

// The address is trimmed here and again in read_destination, so both sides of the comparison in
// destination_refusal have the same form.
Destination destination_of(const upload::UploadRequest& req) {
  return Destination{upload::text::trim_base(req.api_url), req.user_id};
}

std::expected<void, std::string> write_destination(const fs::path& folder,
                                                   const Destination& destination) {
  auto file = folder / "destination.json";
  nlohmann::ordered_json j;
  j["api_url"] = destination.api_url;
  j["user_id"] = destination.user_id;
  // The replace handler puts a substitute character in place of invalid UTF-8, where the default
  // would throw.
  if (auto r = files::write_atomic(
          file, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      !r)
    return std::unexpected("write destination.json: " + io_text(r.error(), file));
  sync_folder(folder);
  return {};
}

std::expected<void, std::string> write_start_title(const fs::path& folder,
                                                   const std::string& title) {
  auto file = folder / "title.txt";
  if (auto r = files::write_atomic(file, title); !r)
    return std::unexpected("write title.txt: " + io_text(r.error(), file));
  sync_folder(folder);
  return {};
}

std::optional<std::string> read_start_title(const fs::path& folder) {
  std::error_code ec;
  const auto file = folder / "title.txt";
  // symlink_status does not follow links, so a link named title.txt is ignored, as is a folder.
  // The size is checked before reading, so an oversized file is never loaded.
  if (!fs::is_regular_file(fs::symlink_status(file, ec)) || ec) return std::nullopt;
  if (fs::file_size(file, ec) > 4096 || ec) return std::nullopt;
  auto text = files::read_all(file);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  // The range from tab to carriage return covers the line breaks too. all_of is true for an empty
  // text, so an empty file also counts as no title.
  if (std::all_of(text->begin(), text->end(),
                  [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }))
    return std::nullopt;
  return std::move(*text);
}

// An absent, oversized or malformed file gives the same empty result, which destination_refusal
// treats as a recording without a destination.
std::optional<Destination> read_destination(const fs::path& folder) {
  auto text = files::read_all(folder / "destination.json");
  if (!text || text->size() > 64 * 1024) return std::nullopt;
  auto j = strict_json::parse(*text);
  if (!j || !j->is_object()) return std::nullopt;
  auto url = j->find("api_url");
  auto user = j->find("user_id");
  if (url == j->end() || user == j->end() || !url->is_string() || !user->is_string())
    return std::nullopt;
  return Destination{upload::text::trim_base(url->get<std::string>()), user->get<std::string>()};
}

std::optional<std::string> destination_refusal(const std::optional<Destination>& destination,
                                               const upload::UploadRequest& req, bool by_hand) {
  // An empty result means the recording may be sent. Sending by hand lifts only the refusal for a
  // missing destination; a recording that belongs to another account or server is refused by hand
  // as well.
  if (!destination) {
    if (by_hand) return std::nullopt;
    return std::string(
        "Für diese Aufnahme ist kein Ziel hinterlegt — sie wird nur von Hand gesendet.");
  }
  if (*destination == destination_of(req)) return std::nullopt;
  return "Diese Aufnahme gehört zu " + destination->user_id + " (" + destination->api_url +
         ") und wird nur dorthin gesendet. Melde dich mit diesem Konto an, um sie zu senden.";
}

std::optional<std::chrono::system_clock::time_point> modified_at(const fs::path& p) {
  using TimePoint = std::chrono::system_clock::time_point;
  struct stat st {};
  // lstat gives the time of a link itself, not of its target. Seconds and nanoseconds are added:
  // 10 s and 500000000 ns make 10.5 s after the epoch.
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool is_real_dir(const fs::directory_entry& e) {
  std::error_code ec;
  // The status is taken without following links, so a link to a folder does not count as a real
  // one.
  auto st = e.symlink_status(ec);
  return !ec && fs::is_directory(st);
}

NamedFolder parse_folder_name(const std::string& name) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  // Splits at the first four dashes only, so the rest stays whole: "2024-05-06-143015-Team-Call"
  // gives 2024, 05, 06, 143015 and "Team-Call".
  while (pieces.size() < 4) {
    auto dash = name.find('-', pos);
    if (dash == std::string::npos) break;
    pieces.push_back(name.substr(pos, dash - pos));
    pos = dash + 1;
  }
  pieces.push_back(name.substr(pos));
  NamedFolder out;
  // Without four pieces and at least six characters of time the name does not follow the pattern,
  // and the result stays unnamed.
  if (pieces.size() < 4 || pieces[3].size() < 6) return out;
  out.named = true;
  const auto& t = pieces[3];
  auto stamp = pieces[0] + "-" + pieces[1] + "-" + pieces[2] + "T" + t.substr(0, 2) + ":" +
               t.substr(2, 2) + ":" + t.substr(4, 2) + "Z";
  // The example gives 2024-05-06T14:30:15Z. A stamp that does not parse leaves the start unset,
  // but the folder still counts as named.
  if (auto parsed = rfc3339::parse(stamp)) out.start = *parsed;
  if (pieces.size() == 5) {
    out.title = pieces[4];
    // Every dash becomes a space, so "Team-Call" reads "Team Call"; a dash that was meant as one
    // cannot be told apart.
    std::replace(out.title.begin(), out.title.end(), '-', ' ');
  }
  return out;
}

std::expected<void, std::string> sync_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(std::string(std::strerror(err)));
  return {};
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: callers get no word of a failure, since the files themselves are already written.
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::expected<fs::path, std::string> resolve_inside(const fs::path& recordings_dir,
                                                    std::string_view session_path) {
  const std::string refused = "Pfad liegt nicht im Aufnahmen-Ordner: " + utf8::lossy(session_path);
  // A NUL byte would end the path early in system calls, so the path checked and the path used
  // could differ.
  if (session_path.empty() || session_path.find('\0') != std::string_view::npos)
    return std::unexpected(refused);
  fs::path p{std::string(session_path)};
  if (!p.is_absolute()) return std::unexpected(refused);
  // Refused before the normalising below, which drops ".." by text alone and would give a wrong
  // place when the part before it is a link.
  for (const auto& part : p)
    if (part == "..") return std::unexpected(refused);
  std::error_code ec;
  auto base = fs::canonical(recordings_dir, ec);
  if (ec) return std::unexpected(refused);
  // Resolve every link on the way; the last entry itself is resolved separately, so a caller
  // that deletes it removes a link and never what it points to.
  auto normal = p.lexically_normal();
  // A trailing slash leaves an empty last name: "/rec/a/" becomes "/rec/a", so that "a" is the
  // entry that is checked.
  if (normal.has_filename() == false) normal = normal.parent_path();
  auto parent = fs::weakly_canonical(normal.parent_path(), ec);
  if (ec) return std::unexpected(refused);
  auto candidate = parent / normal.filename();
  if (!strictly_below(base, candidate)) return std::unexpected(refused);
  // A link must also point below the base, yet the link's own path is returned. An entry that does
  // not exist passes too, so callers must expect a path with nothing there.
  auto st = fs::symlink_status(candidate, ec);
  if (!ec && fs::is_symlink(st)) {
    auto target = fs::weakly_canonical(candidate, ec);
    if (ec || !strictly_below(base, target)) return std::unexpected(refused);
  }
  return candidate;
}

// Meant for text output: invalid bytes are replaced, so the result need not name the same file any
// more.
std::string path_text(const fs::path& p) { return utf8::lossy(p.native()); }

namespace {
// Everything but the marker, then the marker, then the folder itself.
std::expected<void, std::string> remove_marked(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The marker stays until everything else is gone, so a deletion cut short can still be
    // recognised and completed by finish_discard.
    if (it->path().filename() == kDiscardedMarker) continue;
    std::error_code rec;
    // For a link, remove_all deletes the link and leaves its target alone.
    fs::remove_all(it->path(), rec);
    if (rec) return std::unexpected("delete " + it->path().string() + ": " + rec.message());
  }
  if (ec) return std::unexpected("delete " + folder.string() + ": " + ec.message());
  // Removing a marker that does not exist is no error, so this also works when discard_folder
  // could not write one.
  fs::remove(folder / kDiscardedMarker, ec);
  if (!ec) fs::remove(folder, ec);
  if (ec) return std::unexpected("delete " + folder.string() + ": " + ec.message());
  return {};
}

bool marked(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / kDiscardedMarker, ec)) && !ec;
}
}  // namespace

std::expected<void, std::string> discard_folder(const fs::path& folder) {
  std::error_code ec;
  auto st = fs::symlink_status(folder, ec);
  // A folder that is already gone counts as discarded, so the call can be repeated.
  if (ec || !fs::exists(st)) return {};
  // A plain file or a link is removed itself; nothing is followed and no marker is needed for a
  // single removal.
  if (!fs::is_directory(st)) {
    fs::remove(folder, ec);
    if (ec) return std::unexpected("delete " + folder.string() + ": " + ec.message());
    return {};
  }
  const auto marker = folder / kDiscardedMarker;
  // An existing marker is simply opened again, so a second attempt works. O_NOFOLLOW keeps a link
  // of that name from creating or opening a file elsewhere.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
    // The marker's directory entry has to be on disk before the first deletion; otherwise a power
    // cut could leave a half-emptied folder without its mark.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  } else {
    // The deletion goes on without the marker; if it is then interrupted, finish_discard cannot
    // recognise the rest.
    MLOG_WARN(kLog, "REC Verwerfen: Markierung nicht geschrieben: {}", std::strerror(errno));
  }
  return remove_marked(folder);
}

bool finish_discard(const fs::path& folder) {
  // Accepts the marked folder itself or an entry directly inside it, whose parent then carries the
  // mark.
  const fs::path target = marked(folder) ? folder : folder.parent_path();
  if (!marked(target)) return false;
  if (auto r = remove_marked(target); !r) MLOG_WARN(kLog, "REC Verwerfen: {}", r.error());
  // True says that the recording was thrown away, not that its deletion succeeded; a failure is
  // only logged.
  return true;
}

}  // namespace recording_commands
