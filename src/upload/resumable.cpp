// Resumable block upload: one server session per recording folder, remembered in
// "upload_state.json"; each track goes out in blocks and a later attempt sends only what the
// server does not hold yet.
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "upload/file.hpp"
#include "upload/http.hpp"
#include "upload/progress.hpp"
#include "upload/text.hpp"
#include "upload/upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace upload {

namespace {

// The bytes of a track the server reports in its status, 0 unless a non-negative integer.
std::uint64_t held(const Json& status, const std::string& name) {
  if (!status.is_object()) return 0;
  auto received = status.find("received");
  if (received == status.end() || !received->is_object()) return 0;
  auto v = received->find(name);
  if (v == received->end()) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  return 0;
}

// "X-Upload-Offset": visible ASCII, an optional leading "+", then digits.
std::optional<std::uint64_t> parse_offset(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string_view s = *header;
  for (char c : s) {
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  }
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                            : a + b;
}

}  // namespace

std::expected<UploadResponse, std::string> upload_resumable(const UploadRequest& request,
                                                            const Recording& rec,
                                                            const std::vector<Spur>& tracks,
                                                            const Json& fields,
                                                            const UploadContext& ctx) {
  const auto& opt = ctx.options;
  const std::string base = text::trim_base(request.api_url);
  auto client = http::Client::create(request);
  if (!client) return std::unexpected(client.error().text());
  // Server bodies can echo what they received; the key never leaves this function.
  auto clean = [&](std::string s) { return text::redact(std::move(s), request.api_key); };
  auto body_text = [&](const http::Response& r) { return clean(utf8::lossy(r.body)); };

  std::uint64_t total = 0;
  for (const auto& t : tracks) total += t.size;

  const std::string session_base = base + "/recording/upload/";
  auto get = [&](const std::string& id) {
    http::Request r;
    r.url = session_base + id;
    r.timeout = opt.request_timeout;
    return client->send(r);
  };

  std::optional<std::string> id = upload_state_lesen(rec.folder, base);
  if (id) {
    auto check = get(*id);
    if (!check || !check->ok()) {
      upload_state_loeschen(rec.folder);
      id.reset();
    } else {
      MLOG_INFO(kLogTarget, "REC Upload setzt Sitzung {} fort", utf8::first_chars(*id, 8));
    }
  }

  if (!id) {
    Json sizes = Json::object();
    for (const auto& t : tracks) sizes[t.name] = t.size;
    http::Request init;
    init.method = "POST";
    init.url = base + "/recording/upload/init";
    init.headers.push_back("Content-Type: application/json");
    init.body = Json{{"fields", fields}, {"sizes", sizes}}.dump(-1, ' ', false,
                                                                 Json::error_handler_t::replace);
    init.timeout = opt.request_timeout;
    auto r = client->send(init);
    if (!r) return std::unexpected("upload init: " + clean(r.error().text()));
    if (r->status == 404 || r->status == 405) return std::unexpected(std::string(kResumableUnsupported));
    if (!r->ok()) {
      return std::unexpected("upload init → " + text::status_line(r->status) + ": " + body_text(*r));
    }
    Json answer;
    try {
      answer = Json::parse(r->body);
    } catch (const Json::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    auto uid = answer.is_object() ? answer.find("upload_id") : answer.end();
    if (!answer.is_object() || uid == answer.end() || !uid->is_string()) {
      return std::unexpected(std::string("upload init: keine upload_id"));
    }
    id = uid->get<std::string>();
    if (!valid_upload_id(*id)) return std::unexpected(std::string(kBadUploadId));
    upload_state_schreiben(rec.folder, *id, base);
  }

  auto st = get(*id);
  if (!st) return std::unexpected("upload status: " + clean(st.error().text()));
  // Only a 2xx answer describes the session; anything else would resume from invented counts.
  if (!st->ok()) {
    return std::unexpected("upload status → " + text::status_line(st->status) + ": " +
                           utf8::first_chars(body_text(*st), 200));
  }
  Json status;
  try {
    status = Json::parse(st->body);
  } catch (const Json::exception& e) {
    return std::unexpected("upload status parse: " + std::string(e.what()));
  }

  std::uint64_t resumed_from = 0;
  for (const auto& t : tracks) resumed_from += std::min(t.size, held(status, t.name));
  if (resumed_from > 0) {
    MLOG_INFO(kLogTarget, "REC Upload nimmt wieder auf — {} von {} MB liegen schon beim Server",
              text::mb(resumed_from), text::mb(total));
  }

  ProgressCounter progress(total, resumed_from, ctx.session_path, resumed_from, ctx.on_progress);
  std::uint64_t sent = resumed_from;
  std::vector<char> buffer;

  for (const auto& track : tracks) {
    std::uint64_t offset = std::min(track.size, held(status, track.name));
    if (offset == track.size) continue;
    if (buffer.empty()) buffer.assign(static_cast<std::size_t>(std::max<std::uint64_t>(opt.block_size, 1)), 0);

    auto file = InputFile::open(track.path);
    if (!file) return std::unexpected("open " + track.path.string() + ": " + file.error());
    if (auto s = file->seek(offset); !s) {
      return std::unexpected("seek " + track.path.string() + ": " + s.error());
    }

    std::uint64_t furthest = offset;  // the furthest point this track reached in this call
    int stalled = 0;                  // 409 answers since the track last went past it
    while (offset < track.size) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(track.size - offset, buffer.size()));
      std::span<char> block(buffer.data(), n);
      if (auto r = file->read_exact(block); !r) {
        return std::unexpected("read " + track.path.string() + ": " + r.error());
      }
      http::Request patch;
      patch.method = "PATCH";
      patch.url = session_base + *id + "/" + track.name;
      patch.headers.push_back("Content-Type: application/octet-stream");
      patch.headers.push_back(fmt::format("Content-Range: bytes {}-{}/{}", offset, offset + n - 1, track.size));
      patch.body = http::Source{n, [block](std::uint64_t pos, std::span<char> out)
                                       -> std::expected<std::size_t, std::string> {
        std::size_t k = std::min<std::size_t>(out.size(), block.size() - static_cast<std::size_t>(pos));
        std::memcpy(out.data(), block.data() + pos, k);
        return k;
      }};
      patch.timeout = opt.request_timeout;
      auto r = client->send(patch);
      if (!r) {
        return std::unexpected(fmt::format("upload block {} @{}: {}", track.name, offset, clean(r.error().text())));
      }
      if (r->ok()) {
        offset += n;
        sent += n;
        if (offset > furthest) {
          furthest = offset;
          stalled = 0;
        }
        progress.add(n);
        continue;
      }
      if (r->status == 409) {
        auto server = parse_offset(r->header("X-Upload-Offset"));
        if (!server) return std::unexpected(fmt::format("upload block {}: 409 ohne Stand", track.name));
        if (*server > track.size) {
          return std::unexpected(fmt::format("upload block {}: 409 mit Stand {} hinter dem Spurende ({} Bytes)",
                                             track.name, *server, track.size));
        }
        MLOG_WARN(kLogTarget, "REC Upload {}: Stand wich ab ({} statt {}), springe", track.name, *server, offset);
        sent = saturating_add(sent - std::min(sent, offset), *server);
        offset = *server;
        progress.set(sent);
        if (offset > furthest) {
          furthest = offset;
          stalled = 0;
        } else if (++stalled >= opt.max_stalled_conflicts) {
          return std::unexpected(fmt::format("upload block {} @{}: Server kommt nicht voran ({}× 409)",
                                             track.name, offset, stalled));
        }
        if (auto s = file->seek(offset); !s) {
          return std::unexpected("seek " + track.path.string() + ": " + s.error());
        }
        continue;
      }
      return std::unexpected(fmt::format("upload block {} @{} → {}: {}", track.name, offset,
                                         text::status_line(r->status),
                                         utf8::first_chars(body_text(*r), 200)));
    }
  }

  MLOG_INFO(kLogTarget, "REC Upload vollständig ({} MB), schließe ab", text::mb(total));
  http::Request complete;
  complete.method = "POST";
  complete.url = session_base + *id + "/complete";
  complete.timeout = opt.complete_timeout;
  auto done = client->send(complete);
  if (!done) return std::unexpected("upload complete: " + clean(done.error().text()));
  std::string body = body_text(*done);
  if (!done->ok()) {
    return std::unexpected("upload complete → " + text::status_line(done->status) + ": " +
                           utf8::first_chars(body, 200));
  }
  upload_state_loeschen(rec.folder);
  auto response = parse_upload_response(done->body);
  if (!response) {
    return std::unexpected("parse complete response: " + response.error() + " — body: " + body);
  }
  return *response;
}

}  // namespace upload
