// Classic upload: the whole recording in one multipart request, for servers without the
// resumable protocol. File parts are streamed from disk; progress counts "mixed.wav" only.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "upload/file.hpp"
#include "upload/http.hpp"
#include "upload/metadata.hpp"
#include "upload/progress.hpp"
#include "upload/text.hpp"
#include "upload/upload.hpp"

namespace upload {

namespace {

// The callback holds a share of the file, so the descriptor stays open as long as some copy of the
// source lives. Reads go by offset and leave the file's own position alone.
http::Source file_source(std::shared_ptr<InputFile> file) {
  std::uint64_t size = file->size();
  return http::Source{
      size, [file](std::uint64_t pos, std::span<char> out) { return file->read_at(pos, out); }};
}

// "mixed.wav" as a stream of fixed chunks; a chunk counts once its last byte is handed over.
http::Source counted_source(std::shared_ptr<InputFile> file, std::size_t chunk,
                            std::shared_ptr<ProgressCounter> progress) {
  std::uint64_t size = file->size();
  // A chunk of zero would make the division below fail.
  chunk = std::max<std::size_t>(chunk, 1);
  // Bytes reported so far, kept behind a shared pointer so that copies of the callback go on from
  // one count.
  auto counted = std::make_shared<std::uint64_t>(0);
  return http::Source{
      size,
      [file, chunk, progress, counted, size](
          std::uint64_t pos, std::span<char> out) -> std::expected<std::size_t, std::string> {
        // With chunk 1000 and size 2500, pos 1200 lies in the chunk 1000 to 2000, so at most 800
        // bytes are read; pos 2100 lies in the last one, cut to end at 2500. No read crosses a
        // chunk's end, which lets the test below see each end exactly. At pos 2500 nothing is left
        // and the result is 0.
        std::uint64_t chunk_start = pos / chunk * chunk;
        std::uint64_t chunk_end = std::min<std::uint64_t>(chunk_start + chunk, size);
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), chunk_end - pos));
        auto n = file->read_at(pos, out.first(want));
        if (!n) return n;
        // A short read stops before chunk_end and adds nothing yet; the call that finishes the
        // chunk adds all of it. A chunk read again, as when the body is sent a second time, ends
        // at or below the count and is not added twice.
        if (*n > 0 && pos + *n == chunk_end && chunk_end > *counted) {
          progress->add(chunk_end - std::max(*counted, chunk_start));
          *counted = chunk_end;
        }
        return n;
      }};
}

// A name that the lossy conversion would change is not valid UTF-8 and gives way to the fixed
// name, as does an empty one.
std::string utf8_file_name(const std::filesystem::path& p) {
  std::string name = p.filename().string();
  if (name.empty() || utf8::lossy(name) != name) return "mixed.wav";
  return name;
}

}  // namespace

// Gathers the parts, sends them in one POST and sorts the outcome by kind: Input for what fails on
// this side, Transport for a failed exchange, Status for a refusal by the server. Only the mixed
// track is required; the other files are left out when they cannot be opened or are too small.
std::expected<UploadResponse, Error> upload_klassisch(const UploadRequest& request,
                                                      const Recording& rec,
                                                      const UploadContext& ctx) {
  auto mixed = InputFile::open(rec.mixed_path);
  if (!mixed) return std::unexpected(Error{ErrorKind::Input, "read mixed.wav: " + mixed.error()});
  const std::uint64_t mixed_len = mixed->size();
  if (mixed_len < 4096) {
    return std::unexpected(Error{
        ErrorKind::Input,
        fmt::format("mixed.wav zu klein ({} bytes) — keine Audiodaten aufgenommen", mixed_len)});
  }

  // Shared with the part's callback, which adds to it while the body goes out.
  auto progress = std::make_shared<ProgressCounter>(mixed_len, 0, ctx.session_path, std::nullopt,
                                                    ctx.on_progress);
  std::vector<http::Part> parts;
  parts.push_back(http::Part{"audio", utf8_file_name(rec.mixed_path), "audio/wav",
                             counted_source(std::make_shared<InputFile>(std::move(*mixed)),
                                            ctx.options.stream_chunk, progress)});

  const Json fields = metadata_fields(rec);
  // Fields follow this list's order, and a key the metadata lacks is skipped. Values must be JSON
  // strings, because get<std::string>() throws on other types.
  for (const char* key : {"title", "mic_device", "sys_device", "mic_sample_rate", "sys_sample_rate",
                          "duration_seconds", "started_at", "mic_peak_dbfs", "sys_peak_dbfs"}) {
    if (auto it = fields.find(key); it != fields.end()) {
      parts.push_back(http::Part{key, std::nullopt, std::nullopt, it->get<std::string>()});
    }
  }

  // Both the callback and the clip it returns are optional; a clip of 1024 bytes or less is left
  // out without a warning.
  if (ctx.reference_clip) {
    if (auto clip = ctx.reference_clip()) {
      auto file = InputFile::open(*clip);
      if (!file) {
        MLOG_WARN(kLogTarget, "read mic reference {}: {}", clip->string(), file.error());
      } else if (file->size() > 1024) {
        parts.push_back(http::Part{"mic_reference", "mic_ref.wav", "audio/wav",
                                   file_source(std::make_shared<InputFile>(std::move(*file)))});
      }
    }
  }

  // With the error code a missing system track does not throw; it just skips both separate tracks.
  std::error_code ec;
  auto sys_size = std::filesystem::file_size(rec.sys_path, ec);
  // The system track's size decides for both: at exactly 100000 bytes neither is sent.
  if (!ec && sys_size > 100000) {
    int added = 0;
    for (auto [name, path] :
         {std::pair{"mic_audio", &rec.mic_path}, std::pair{"sys_audio", &rec.sys_path}}) {
      auto file = InputFile::open(*path);
      if (!file) {
        MLOG_WARN(kLogTarget, "read {} für Kanal-Modus: {}", name, file.error());
        continue;
      }
      // Each track is judged alone, so one may go without the other; the message below needs both.
      if (file->size() <= 4096) continue;
      parts.push_back(http::Part{name, std::string(name) + ".wav", "audio/wav",
                                 file_source(std::make_shared<InputFile>(std::move(*file)))});
      ++added;
    }
    if (added == 2) MLOG_INFO(kLogTarget, "REC Kanal-Modus: mic + sys getrennt mitgeschickt");
  }

  MLOG_INFO(kLogTarget, "REC Upload startet — {} MB an {}", text::mb(mixed_len), request.api_url);

  const std::string address = text::trim_base(request.api_url) + "/recording/upload";
  auto client = http::Client::create(request, ctx.options.ca_file);
  if (!client) return std::unexpected(Error{ErrorKind::Input, client.error().text()});
  // Takes the API key out of the transport error and the server's body before they reach a
  // message.
  auto clean = [&](std::string s) { return text::redact(std::move(s), request.api_key); };

  http::Request post;
  post.method = "POST";
  post.url = address;
  post.body = std::move(parts);
  // As for the blocks: the body may take as long as the line needs, as long as it moves; the
  // server's answer after it has the limit of the whole request.
  post.timeout = std::chrono::milliseconds(0);
  post.stall = ctx.options.stall_timeout;
  post.answer_timeout = ctx.options.classic_timeout;
  post.connect_timeout = ctx.options.connect_timeout;
  post.fresh_connection = true;
  auto r = client->send(post);
  if (!r) {
    std::string msg = "upload to " + address + ": " + r.error().message;
    for (const auto& cause : r.error().causes) msg += "\n  caused by: " + cause;
    // A failure marked local counts as Input, so the caller can tell it from trouble on the line.
    return std::unexpected(
        Error{r.error().local ? ErrorKind::Input : ErrorKind::Transport, clean(std::move(msg))});
  }
  // This copy serves messages only; accepted_response gets the body as received.
  std::string body = clean(utf8::lossy(r->body));
  MLOG_INFO(kLogTarget, "REC Upload-Antwort: HTTP {}", text::status_line(r->status));
  if (!r->ok()) {
    return std::unexpected(
        Error{ErrorKind::Status,
              "upload " + address + " → " + text::status_line(r->status) + ": " + body, r->status});
  }
  // Accepted: the server has the recording, whatever its answer says.
  return accepted_response(r->body, [&](const std::string& why) {
    MLOG_WARN(kLogTarget,
              "REC Upload angenommen, Antwort unlesbar — parse upload response: {} — body: {}", why,
              utf8::first_chars(body, 200));
  });
}

}  // namespace upload
