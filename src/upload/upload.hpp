// Upload of one finished recording to the knowledge server.
//
// upload_to_orvix chooses the tracks of the recording folder, tries the resumable block upload
// and falls back to the classic multipart request when the server does not offer it. It runs
// synchronously on the calling thread (call it from a task of the run time, never from the main
// thread) and neither marks the folder as uploading nor writes "uploaded.json": the callers do.
//
//   upload::UploadContext ctx;
//   ctx.session_path = folder_text;
//   ctx.on_progress = [app](const upload::UploadProgress& p) {
//     app.emit("upload-progress", upload::to_json(p));
//   };
//   ctx.reference_clip = [&] { return recording_commands::referenz_clip(app, artifacts); };
//   auto result = upload::upload_to_orvix(request, artifacts, ctx);
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recording_artifacts.hpp"
#include "upload/types.hpp"

namespace upload {

// A stopped recording: folder, track paths, times, devices, rates and levels.
using Recording = recorder::RecordingArtifacts;

// Kept for callers that name the conversion; the upload takes the engine's record as it is.
inline const Recording& from_artifacts(const Recording& artifacts) { return artifacts; }

// Receives every "upload-progress" payload; the caller emits it. Exceptions are swallowed.
using ProgressSink = std::function<void(const UploadProgress&)>;
// Finds or cuts the reference clip of the recording (the saved voice sample first).
using ReferenceClipFn = std::function<std::optional<std::filesystem::path>()>;

// Tunables; the defaults are the production values, tests shrink them.
struct UploadOptions {
  std::uint64_t block_size = 8ull * 1024 * 1024;        // resumable block
  std::size_t stream_chunk = 65536;                     // classic: progress chunk
  std::chrono::milliseconds request_timeout{300'000};   // init and status requests
  std::chrono::milliseconds complete_timeout{900'000};  // the complete request
  std::chrono::milliseconds classic_timeout{900'000};   // the multipart request's answer
  // A request whose body stops moving for this long while it is sent has stalled and fails;
  // blocks and the multipart body have no other limit, so a slow line still gets them through.
  // The answer after a block has request_timeout, after the multipart body classic_timeout.
  std::chrono::seconds stall_timeout{60};
  std::chrono::milliseconds connect_timeout{30'000};
  std::filesystem::path ca_file;  // not empty: the only authority trusted for "https"
  // 409 answers in a row that do not bring a track past the furthest point it reached.
  int max_stalled_conflicts = 5;
};

struct UploadContext {
  std::optional<std::string> session_path;  // only copied into progress events
  ProgressSink on_progress;                 // may be empty
  ReferenceClipFn reference_clip;           // may be empty: no clip is sent
  UploadOptions options;
};

// Error text of the resumable way when the server does not offer it (init answered 404 or 405);
// its kind is ErrorKind::Unsupported.
inline constexpr const char* kResumableUnsupported = "RESUMABLE_UNSUPPORTED";

// Tracks of a resumable upload: "audio", then "mic" and "sys" together, then "mic_ref".
// Fails with the "mixed.wav zu klein" error when "mixed.wav" is below 4096 bytes.
std::expected<std::vector<Spur>, Error> choose_tracks(const Recording& rec,
                                                      const ReferenceClipFn& clip);

// The metadata fields sent with the upload (all values strings).
Json metadata_fields(const Recording& rec);

// The whole upload: resumable first, classic when the server does not know it.
std::expected<UploadResponse, Error> upload_to_orvix(const UploadRequest& request,
                                                     const Recording& rec,
                                                     const UploadContext& ctx);

// The resumable block protocol alone, with a track list from choose_tracks.
std::expected<UploadResponse, Error> upload_resumable(const UploadRequest& request,
                                                      const Recording& rec,
                                                      const std::vector<Spur>& tracks,
                                                      const Json& fields, const UploadContext& ctx);

// The single multipart request alone.
std::expected<UploadResponse, Error> upload_klassisch(const UploadRequest& request,
                                                      const Recording& rec,
                                                      const UploadContext& ctx);

// An upload id from the server goes into request paths: only letters, digits, "_" and "-",
// 1 to 128 of them.
bool valid_upload_id(std::string_view id);
inline constexpr const char* kBadUploadId = "upload init: ungültige upload_id";

// "upload_state.json" of a recording folder. lesen answers the stored id only when the stored
// "api_url" equals base exactly; schreiben and loeschen ignore their failures.
std::optional<std::string> upload_state_lesen(const std::filesystem::path& folder,
                                              const std::string& base);
// The whole stored session, with the track list it was opened for.
std::optional<UploadState> upload_state_lesen_voll(const std::filesystem::path& folder,
                                                   const std::string& base);
void upload_state_schreiben(const std::filesystem::path& folder, const std::string& upload_id,
                            const std::string& base,
                            const std::map<std::string, std::uint64_t>& sizes = {});
void upload_state_loeschen(const std::filesystem::path& folder);

}  // namespace upload
