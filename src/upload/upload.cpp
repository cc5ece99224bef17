// Entry point of the upload: which tracks go out, then the resumable way or the classic one.
#include "upload/upload.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/log.hpp"
#include "upload/text.hpp"

namespace upload {

namespace {

// Gives nullopt for a missing path, a directory or a failed query, and 0 for an existing empty
// file. Nothing is thrown for file system errors.
std::optional<std::uint64_t> size_of(const std::filesystem::path& p) {
  std::error_code ec;
  auto status = std::filesystem::status(p, ec);
  // Directories are sorted out first because the result of file_size for them depends on the
  // platform.
  if (ec || std::filesystem::is_directory(status)) return std::nullopt;
  auto n = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

}  // namespace

std::expected<std::vector<Spur>, Error> choose_tracks(const Recording& rec,
                                                      const ReferenceClipFn& clip) {
  // A missing file counts as 0 bytes, so it fails the same check and the message says 0. Exactly
  // 4096 bytes pass.
  std::uint64_t mixed = size_of(rec.mixed_path).value_or(0);
  if (mixed < 4096) {
    return std::unexpected(
        Error{ErrorKind::Input,
              fmt::format("mixed.wav zu klein ({} bytes) — keine Audiodaten aufgenommen", mixed)});
  }
  std::vector<Spur> tracks{{rec.mixed_path, "audio", mixed}};
  auto sys = size_of(rec.sys_path);
  std::uint64_t mic = size_of(rec.mic_path).value_or(0);
  // Both tracks go or neither does. The limits are exclusive: sys with 100001 and mic with 4097
  // bytes are sent, sys with 100000 drops both.
  if (sys && *sys > 100000 && mic > 4096) {
    tracks.push_back({rec.mic_path, "mic", mic});
    tracks.push_back({rec.sys_path, "sys", *sys});
  }
  // The clip is optional: an empty function, no path or a file of 1024 bytes or less just leaves
  // the track out. It is asked for only once the mixed track has passed.
  if (clip) {
    if (auto path = clip()) {
      if (auto n = size_of(*path); n && *n > 1024) tracks.push_back({*path, "mic_ref", *n});
    }
  }
  return tracks;
}

std::expected<UploadResponse, Error> upload_to_orvix(const UploadRequest& request,
                                                     const Recording& rec,
                                                     const UploadContext& ctx) {
  auto tracks = choose_tracks(rec, ctx.reference_clip);
  if (!tracks) return std::unexpected(tracks.error());
  const Json fields = metadata_fields(rec);
  std::uint64_t total = 0;
  for (const auto& t : *tracks) total += t.size;
  MLOG_INFO(kLogTarget, "REC Upload startet — {} MB in {} Spuren an {}", text::mb(total),
            tracks->size(), request.api_url);

  auto result = upload_resumable(request, rec, *tracks, fields, ctx);
  // Only Unsupported leads to the second way; any other error goes back to the caller unchanged.
  if (!result && result.error().kind == ErrorKind::Unsupported) {
    MLOG_INFO(kLogTarget, "REC Upload: Server kennt keine Wiederaufnahme → alter Weg");
    // The clip found for the track list is reused as it is.
    UploadContext classic = ctx;
    std::optional<std::filesystem::path> clip;
    for (const auto& t : *tracks) {
      if (t.name == "mic_ref") clip = t.path;
    }
    // Replaces the caller's function, so the clip is not searched for or cut a second time. If
    // choose_tracks left it out, clip is empty and the classic request gets none either.
    classic.reference_clip = [clip] { return clip; };
    return upload_klassisch(request, rec, classic);
  }
  return result;
}

}  // namespace upload
