/*
 * Finishes recordings that were cut off before their mix and metadata were written. For each
 * candidate folder it repairs the track headers, measures the tracks, throws away false starts,
 * makes "mixed.wav" and writes "meta.json" last. A folder with both of these files counts as
 * complete, so a run that breaks off in between leaves one that a later run picks up again. One
 * entry sweeps all session folders for recordings older than a given time, the other completes a
 * single folder after a stop. Failures are logged per folder and do not end the sweep.
 */
#include "recording/interrupted.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>
#include <vector>

#include "audio/wav.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/rfc3339.hpp"
#include "core/utf8.hpp"
#include "recording/recording_folders.hpp"

namespace recording_commands {
namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

namespace {
constexpr const char* kLog = "app_lib::recording_commands";
constexpr double kFalseStartSecs = 4.0;

// The top byte is cast before its shift: as an int, a byte of 0x80 or more would be shifted into
// the sign bit.
std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::optional<TimePoint> mtime(const fs::path& p) { return modified_at(p); }

// Looks at the entry itself, so a symbolic link is not a file here, even when it points to one.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec)) && !ec;
}

// "meta.json.tmp-123": what a write through a temporary sibling leaves when it is cut off.
bool is_temporary(const std::string& name) {
  // Needs a name before the last ".tmp-" and nothing but digits after it: "mixed.wav.tmp-42"
  // matches, ".tmp-42", "mixed.wav.tmp-" and "a.tmp-4x" do not.
  auto at = name.rfind(".tmp-");
  if (at == std::string::npos || at == 0 || at + 5 == name.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at + 5), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

void remove_temporaries(const fs::path& folder, TimePoint before) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_file(it->path()) || !is_temporary(it->path().filename().string())) continue;
    auto t = mtime(it->path());
    if (!t || *t >= before) continue;  // a write of this run may be under way
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

struct TrackInfo {
  bool present = false;
  std::uint32_t rate = 0;
  double seconds = 0;
};

TrackInfo track_info(const fs::path& track) {
  TrackInfo t;
  if (!is_file(track)) return t;
  // A track that cannot be opened or states a rate of 0 stays absent, which also protects the
  // division below.
  auto reader = wav::Reader::open(track);
  if (!reader || reader->format().sample_rate == 0) return t;
  t.present = true;
  t.rate = reader->format().sample_rate;
  t.seconds = static_cast<double>(reader->frames()) / t.rate;
  return t;
}

// The mix as a stop makes it, through a temporary sibling that takes the place of "mixed.wav"
// only when it is complete and on the disk. Answers the rate of the mix.
std::expected<std::uint32_t, std::string> mix(const fs::path& folder, const TrackInfo& mic,
                                              const TrackInfo& sys) {
  auto out = folder / "mixed.wav";
  auto tmp = out;
  tmp += ".tmp-" + std::to_string(std::random_device{}());
  std::uint32_t rate = mic.rate;
  std::expected<void, std::string> made;
  if (mic.present && sys.present) {
    made = wav::mix_to_mono(folder / "mic.wav", folder / "sys.wav", tmp);
  } else if (sys.present) {
    made = wav::mix_single_to_mono(folder / "sys.wav", tmp);
    rate = sys.rate;
  } else {
    std::error_code ec;
    fs::copy_file(folder / "mic.wav", tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) made = std::unexpected(ec.message());
  }
  std::error_code ec;
  // The data is synced before the rename, so a crash cannot leave the final name on an incomplete
  // mix. The folder is synced afterwards to make the rename itself last.
  if (made) made = sync_file(tmp);
  if (made) {
    fs::rename(tmp, out, ec);
    if (ec) made = std::unexpected("rename mixed.wav: " + ec.message());
  }
  if (!made) {
    fs::remove(tmp, ec);
    return std::unexpected(made.error());
  }
  sync_folder(folder);
  return rate;
}

// Whether the folder holds a recording that a crash ended.
bool interrupted(const fs::path& folder, TimePoint before, const std::optional<fs::path>& active) {
  // Needs at least one track, no sign of an upload, and the mix or the metadata still missing. The
  // recording under way is excluded by identity on disk, not by spelling of the path, and a track
  // modified at or after `before` excludes the folder too.
  if (!is_file(folder / "mic.wav") && !is_file(folder / "sys.wav")) return false;
  if (fs::exists(folder / "uploaded.json")) return false;
  if (is_file(folder / "mixed.wav") && is_file(folder / "meta.json")) return false;
  if (active) {
    std::error_code ec;
    if (fs::equivalent(folder, *active, ec)) return false;
  }
  for (const char* name : {"mic.wav", "sys.wav"}) {
    auto t = mtime(folder / name);
    if (t && *t >= before) return false;  // written by this run
  }
  return true;
}

// Answers true only when the recording was completed; a discarded false start and a failure both
// answer false. The headers are repaired first because the lengths read afterwards depend on them.
bool finish_one(const fs::path& folder) {
  const std::string session = utf8::lossy(folder.parent_path().filename().native());
  for (const char* name : {"mic.wav", "sys.wav"}) {
    if (!is_file(folder / name)) continue;
    if (auto r = repair_track_header(folder / name); !r)
      MLOG_WARN(kLog, "REC unterbrochene Aufnahme {}: {} nicht lesbar: {}", session, name,
                r.error());
  }
  const TrackInfo mic = track_info(folder / "mic.wav");
  const TrackInfo sys = track_info(folder / "sys.wav");
  // The longer track decides: mic 3.2 s and sys 5.0 s make 5.0 s, which is kept, while 3.2 s alone
  // is below 4 s and discarded.
  const double seconds = std::max(mic.present ? mic.seconds : 0.0, sys.present ? sys.seconds : 0.0);
  if (seconds < kFalseStartSecs) {
    MLOG_WARN(kLog, "REC unterbrochene Aufnahme {} verworfen — nur {:.1f}s aufgenommen", session,
              seconds);
    if (auto r = discard_folder(folder); !r) MLOG_WARN(kLog, "REC {}", r.error());
    return false;
  }

  // Title and start from the folder's name; a name of another form starts when the folder was made.
  auto named = parse_folder_name(utf8::lossy(folder.filename().native()));
  // The start comes from the folder's name, else from the folder's modification time, else from
  // now.
  TimePoint start =
      named.start ? *named.start : mtime(folder).value_or(std::chrono::system_clock::now());
  // The title given at the start where it was kept; else the folder name's slug.
  const std::string title = read_start_title(folder).value_or(named.title);

  auto rate = mix(folder, mic, sys);
  if (!rate) {
    MLOG_WARN(kLog, "REC unterbrochene Aufnahme {}: Mix fehlgeschlagen: {}", session, rate.error());
    return false;
  }
  PersistedMeta meta;
  meta.title = title;
  meta.started_at = rfc3339::format_utc(start);
  // The length is cut to whole milliseconds once and used for both the end time and the duration,
  // so they agree: 12.3456 s becomes 12345 ms and 12.345 s.
  auto length = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
  meta.ended_at =
      rfc3339::format_utc(start + std::chrono::duration_cast<TimePoint::duration>(length));
  meta.mic_sample_rate = *rate;
  meta.sys_sample_rate = sys.rate;
  auto level = [](const fs::path& p) -> std::optional<float> {
    auto v = wav::peak_dbfs(p);
    // JSON has no number for an infinite or undefined level, so such a peak is left out.
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
  };
  if (mic.present) meta.mic_peak_dbfs = level(folder / "mic.wav");
  if (sys.present) meta.sys_peak_dbfs = level(folder / "sys.wav");
  meta.duration_seconds = static_cast<double>(length.count()) / 1000.0;
  if (auto r = write_meta(folder / "meta.json", meta); !r) {
    MLOG_WARN(kLog, "REC unterbrochene Aufnahme {}: {}", session, r.error());
    return false;
  }
  MLOG_INFO(kLog, "REC unterbrochene Aufnahme fertiggestellt — {} in {}, {:.1f}s",
            log_text::title(title), session, seconds);
  return true;
}
}  // namespace

// Makes the size fields of a plain 44-byte WAV header match the file's real length, as a recording
// that was cut off may not have updated them. Answers true when the file was changed, false when
// it was already right or has another layout, and an error when a system call fails.
std::expected<bool, std::string> repair_track_header(const fs::path& track) {
  // O_NOFOLLOW makes the open fail on a symbolic link, so no file elsewhere is rewritten.
  int fd = ::open(track.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::array<unsigned char, 44> h{};
  if (::pread(fd, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) return false;
  // Accepts just one layout: a 16-byte "fmt " chunk, format 1 (PCM), 16 bits per sample, and
  // "data" directly at offset 36. Anything else is left untouched, as the fixed offsets below
  // would hit the wrong bytes.
  const bool ours = std::memcmp(h.data(), "RIFF", 4) == 0 &&
                    std::memcmp(h.data() + 8, "WAVE", 4) == 0 &&
                    std::memcmp(h.data() + 12, "fmt ", 4) == 0 && le32(h.data() + 16) == 16 &&
                    le16(h.data() + 20) == 1 && le16(h.data() + 34) == 16 &&
                    std::memcmp(h.data() + 36, "data", 4) == 0;
  const std::uint16_t block = le16(h.data() + 32);
  if (!ours || block == 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  // The subtraction cannot wrap, since 44 bytes have just been read. A partly written last frame
  // is cut off: with 4-byte frames, 1051 bytes hold 1007 of data, of which 1004 stay, and the file
  // shrinks to 1048.
  std::uint64_t data = static_cast<std::uint64_t>(st.st_size) - 44;
  data -= data % block;
  bool changed = false;
  if (44 + data != static_cast<std::uint64_t>(st.st_size)) {
    if (::ftruncate(fd, static_cast<off_t>(44 + data)) != 0)
      return std::unexpected(std::string(std::strerror(errno)));
    changed = true;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The size fields have 32 bits, so longer data is capped at the largest whole number of frames
  // that still leaves room for the 36 header bytes. With 4-byte frames that is 4294967256, and the
  // RIFF size becomes 4294967292.
  const auto data_field =
      static_cast<std::uint32_t>(std::min(data, kMax - 36 - (kMax - 36) % block));
  const auto riff_field = static_cast<std::uint32_t>(36 + data_field);
  if (le32(h.data() + 4) != riff_field || le32(h.data() + 40) != data_field) {
    put32(h.data() + 4, riff_field);
    put32(h.data() + 40, data_field);
    // Only the two size fields are written, each at its own offset; the audio is not touched.
    if (::pwrite(fd, h.data() + 4, 4, 4) != 4 || ::pwrite(fd, h.data() + 40, 4, 40) != 4)
      return std::unexpected(std::string(std::strerror(errno)));
    changed = true;
  }
  if (changed && ::fsync(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return changed;
}

// True means nothing is left to do: the folder is gone, was discarded, or holds both the mix and
// the metadata. The answer of finish_one is ignored because it is false for a discarded false
// start too; what is on the disk decides.
bool finish_stopped(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec) || finish_discard(folder)) return true;
  if (is_file(folder / "mixed.wav") && is_file(folder / "meta.json")) return true;
  try {
    (void)finish_one(folder);
  } catch (const std::exception& e) {
    MLOG_WARN(kLog, "REC Aufnahme fertigstellen: {}", e.what());
    return false;
  }
  return !fs::exists(folder, ec) ||
         (is_file(folder / "mixed.wav") && is_file(folder / "meta.json"));
}

// Walks two levels, "session-*" folders and the recording folders inside them, without following
// links, and answers how many recordings were completed. `before` separates leftovers from files
// this run may still be writing.
std::uint64_t finish_interrupted(const fs::path& recordings_dir, TimePoint before,
                                 const std::optional<fs::path>& active) {
  std::uint64_t finished = 0;
  remove_temporaries(recordings_dir, before);
  std::error_code ec;
  for (fs::directory_iterator it(recordings_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_real_dir(*it) || !it->path().filename().string().starts_with("session-")) continue;
    // A separate error code for the inner walk, so that an unreadable session folder is skipped
    // without ending the outer loop.
    std::error_code sec;
    for (fs::directory_iterator sub(it->path(), sec); !sec && sub != end; sub.increment(sec)) {
      if (!is_real_dir(*sub)) continue;
      const fs::path folder = sub->path();
      // A recording thrown away whose deletion was cut short is deleted now, never finished.
      if (finish_discard(folder)) continue;
      remove_temporaries(folder, before);
      if (!interrupted(folder, before, active)) continue;
      // An exception costs only this folder; the sweep goes on with the next one.
      try {
        if (finish_one(folder)) ++finished;
      } catch (const std::exception& e) {
        MLOG_WARN(kLog, "REC unterbrochene Aufnahme: {}", e.what());
      }
    }
  }
  return finished;
}

}  // namespace recording_commands
