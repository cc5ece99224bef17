// Resumable block upload: one server session per recording folder, remembered in
// "upload_state.json"; each track goes out in blocks and a later attempt sends only what the
// server does not hold yet.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "upload/block_reader.hpp"
#include "upload/file.hpp"
#include "upload/http.hpp"
#include "upload/progress.hpp"
#include "upload/text.hpp"
#include "upload/upload.hpp"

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
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// One session's worth of sending. `renew` is set when the server refused a block of the session
// in a way that sending it again cannot mend: the session is dropped and a new one may follow.
std::expected<UploadResponse, Error> resumable_once(const UploadRequest& request,
                                                    const Recording& rec,
                                                    const std::vector<Spur>& tracks,
                                                    const Json& fields, const UploadContext& ctx,
                                                    bool& renew) {
  const auto& opt = ctx.options;
  const std::string base = text::trim_base(request.api_url);
  auto client = http::Client::create(request, opt.ca_file);
  if (!client) return std::unexpected(Error{ErrorKind::Input, client.error().text()});
  auto fail = [](ErrorKind kind, std::string message) {
    return std::unexpected(Error{kind, std::move(message)});
  };
  auto failed_status = [](long status, std::string message) {
    return std::unexpected(session_status_error(status, std::move(message)));
  };
  // Server bodies can echo what they received; the key never leaves this function.
  auto clean = [&](std::string s) { return text::redact(std::move(s), request.api_key); };
  auto body_text = [&](const http::Response& r) { return clean(utf8::lossy(r.body)); };

  std::uint64_t total = 0;
  for (const auto& t : tracks) total += t.size;

  const std::string session_base = base + "/recording/upload/";
  const bool encrypted = http::is_encrypted(base);
  auto get = [&](const std::string& id) {
    http::Request r;
    r.url = session_base + id;
    // The request is out at once; the server may think as long as it may for a block's answer.
    r.timeout = std::chrono::milliseconds(0);
    r.stall = opt.stall_timeout;
    r.answer_timeout = opt.request_timeout;
    r.connect_timeout = opt.connect_timeout;
    return client->send(r);
  };
  // A status request that did not describe the session: the network or the server failed.
  auto status_failure = [&](const std::expected<http::Response, http::Error>& r) {
    if (!r) return fail(ErrorKind::Transport, "upload status: " + clean(r.error().text()));
    return failed_status(r->status, "upload status → " + text::status_line(r->status) + ": " +
                                        utf8::first_chars(body_text(*r), 200));
  };

  // The session was opened for one track list (names and sizes); a list that differs now
  // (a track of another length, a clip more or less) would have every block refused.
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& t : tracks) sizes[t.name] = t.size;
  std::optional<std::string> id;
  if (auto stored = upload_state_lesen_voll(rec.folder, base)) {
    if (!stored->sizes.empty() && stored->sizes != sizes) {
      MLOG_INFO(kLogTarget, "REC Upload: Spuren anders als bei Sitzung {} — neue Sitzung",
                utf8::first_chars(stored->upload_id, 8));
      upload_state_loeschen(rec.folder);
    } else {
      id = stored->upload_id;
    }
  }
  if (id) {
    auto check = get(*id);
    if (check && (check->status == 404 || check->status == 410)) {
      // Only the server's word that it does not know the session ends it.
      upload_state_loeschen(rec.folder);
      id.reset();
    } else if (!check || !check->ok()) {
      // An outage or a struggling server: the session stays for the next attempt.
      return status_failure(check);
    } else {
      MLOG_INFO(kLogTarget, "REC Upload setzt Sitzung {} fort", utf8::first_chars(*id, 8));
    }
  }

  const auto block_size = static_cast<std::size_t>(std::max<std::uint64_t>(opt.block_size, 1));
  std::optional<BlockReader> reader;  // made when the first block is due, or read ahead
  // Begins to read a track's first block from `from` as the reader's following file. A file that
  // cannot be opened or sought here is opened again in its turn, where the failure counts.
  auto read_ahead_track = [&](const Spur& t, std::uint64_t from) {
    if (auto file = InputFile::open(t.path)) {
      (void)reader->read_ahead_following(
          std::move(*file), from,
          static_cast<std::size_t>(std::min<std::uint64_t>(t.size - from, block_size)));
    }
  };

  if (!id) {
    http::Request init;
    init.method = "POST";
    init.url = base + "/recording/upload/init";
    init.headers.push_back("Content-Type: application/json");
    init.body = Json{{"fields", fields}, {"sizes", Json(sizes)}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
    // Once sent, the server's thinking is no stall: giving up early leaves it an orphan session.
    // Sending it is held to the stall limit, the answer to the answer limit.
    init.timeout = std::chrono::milliseconds(0);
    init.stall = opt.stall_timeout;
    init.answer_timeout = opt.request_timeout;
    init.connect_timeout = opt.connect_timeout;
    // A new session per send: the init must reach the server at most once per attempt. The
    // status and the blocks follow on its connection.
    init.fresh_connection = true;
    auto r = client->send(init);
    if (!r) return fail(ErrorKind::Transport, "upload init: " + clean(r.error().text()));
    if (r->status == 404 || r->status == 405) {
      return std::unexpected(Error{ErrorKind::Unsupported, kResumableUnsupported, r->status});
    }
    if (!r->ok()) {
      return std::unexpected(
          Error{ErrorKind::Status,
                "upload init → " + text::status_line(r->status) + ": " + body_text(*r), r->status});
    }
    Json answer;
    try {
      answer = Json::parse(r->body);
    } catch (const Json::exception& e) {
      return fail(ErrorKind::Answer, e.what());
    }
    auto uid = answer.is_object() ? answer.find("upload_id") : answer.end();
    if (!answer.is_object() || uid == answer.end() || !uid->is_string()) {
      return fail(ErrorKind::Answer, "upload init: keine upload_id");
    }
    id = uid->get<std::string>();
    if (!valid_upload_id(*id)) return fail(ErrorKind::Answer, kBadUploadId);
    upload_state_schreiben(rec.folder, *id, base, sizes);
    // A new session holds nothing yet: its first block is read while the status request is
    // under way, not after it (into fresh pages that read took 3-16 ms here, a round trip or
    // less over a real network). It is used only when the status agrees.
    if (!tracks.empty() && tracks[0].size > 0) {
      try {
        reader.emplace(block_size);
        read_ahead_track(tracks[0], 0);
      } catch (const std::exception&) {
        reader.reset();  // no memory for it now: the block is read when it is due
      }
    }
  }

  auto st = get(*id);
  // Only a 2xx answer describes the session; anything else would resume from invented counts.
  if (!st || !st->ok()) return status_failure(st);
  Json status;
  try {
    status = Json::parse(st->body);
  } catch (const Json::exception& e) {
    return fail(ErrorKind::Answer, "upload status parse: " + std::string(e.what()));
  }

  std::uint64_t resumed_from = 0;
  for (const auto& t : tracks) resumed_from += std::min(t.size, held(status, t.name));
  if (resumed_from > 0) {
    MLOG_INFO(kLogTarget, "REC Upload nimmt wieder auf — {} von {} MB liegen schon beim Server",
              text::mb(resumed_from), text::mb(total));
  }

  ProgressCounter progress(total, resumed_from, ctx.session_path, resumed_from, ctx.on_progress);
  std::uint64_t sent = resumed_from;
  // Where a track's sending begins: after what the server holds.
  auto start_of = [&](const Spur& t) { return std::min(t.size, held(status, t.name)); };
  // The block read during the requests is the first one due only when the first track starts at 0.
  if (reader && reader->has_following() && start_of(tracks[0]) != 0) reader.reset();
  // The track sent after the one at `index`, if any.
  auto track_after = [&](std::size_t index) -> const Spur* {
    for (std::size_t i = index + 1; i < tracks.size(); ++i) {
      if (start_of(tracks[i]) < tracks[i].size) return &tracks[i];
    }
    return nullptr;
  };
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    const Spur& track = tracks[index];
    std::uint64_t offset = start_of(track);
    if (offset == track.size) continue;
    if (!reader) reader.emplace(block_size);

    if (reader->has_following()) {
      reader->take_following();  // opened, sought and read into during the track before
    } else {
      auto file = InputFile::open(track.path);
      if (!file) return fail(ErrorKind::Input, "open " + track.path.string() + ": " + file.error());
      reader->use(std::move(*file));
      if (auto s = reader->seek(offset); !s) {
        return fail(ErrorKind::Input, "seek " + track.path.string() + ": " + s.error());
      }
    }

    std::uint64_t furthest = offset;  // the furthest point this track reached in this call
    int stalled = 0;                  // 409 answers since the track last went past it
    // Bytes of the block after `from`, from a track position.
    auto block_after = [&](std::uint64_t from) {
      return static_cast<std::size_t>(
          std::min<std::uint64_t>(track.size - from, reader->block_size()));
    };
    while (offset < track.size) {
      const std::size_t n = block_after(offset);
      auto read = reader->next(n);
      if (!read) return fail(ErrorKind::Input, "read " + track.path.string() + ": " + read.error());
      std::span<const char> block = *read;
      http::Request patch;
      patch.method = "PATCH";
      patch.url = session_base + *id + "/" + track.name;
      patch.headers.push_back("Content-Type: application/octet-stream");
      patch.headers.push_back(
          fmt::format("Content-Range: bytes {}-{}/{}", offset, offset + n - 1, track.size));
      patch.body =
          http::Source{n,
                       [block](std::uint64_t pos,
                               std::span<char> out) -> std::expected<std::size_t, std::string> {
                         std::size_t k = std::min<std::size_t>(
                             out.size(), block.size() - static_cast<std::size_t>(pos));
                         std::memcpy(out.data(), block.data() + pos, k);
                         return k;
                       }};
      // A block may take as long as the line needs; only a transfer that stops moving while it is
      // being sent ends it.
      // Sent again on a connection found dead, it meets the server's offset check (409).
      patch.timeout = std::chrono::milliseconds(0);
      patch.stall = opt.stall_timeout;
      // Once the block is out, the server may take its time to store it and answer.
      patch.answer_timeout = opt.request_timeout;
      patch.connect_timeout = opt.connect_timeout;
      // The following block, in this track or the first of the next, is read ahead on its own
      // thread; a 409 drops it. A next track that cannot be opened or sought here is opened
      // again in its turn, where the failure counts.
      auto read_following = [&, index, following_at = offset + n] {
        try {
          if (following_at < track.size) {
            reader->read_ahead(block_after(following_at));
          } else if (const Spur* next = track_after(index)) {
            read_ahead_track(*next, start_of(*next));
          }
        } catch (const std::exception&) {
          // No memory for it: the block is read when it is due.
        }
      };
      // Over TLS the sending thread is busy encrypting: the read goes on beside it while this
      // block goes out. In the clear, sending is copying, and a read beside it would compete
      // with it for the memory: the read begins once the block is out, while the server takes
      // in the rest and answers.
      if (encrypted) {
        read_following();
      } else {
        patch.on_body_sent = read_following;
      }
      auto r = client->send(patch);
      if (!r) {
        return fail(ErrorKind::Transport, fmt::format("upload block {} @{}: {}", track.name, offset,
                                                      clean(r.error().text())));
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
        if (!server)
          return fail(ErrorKind::Answer,
                      fmt::format("upload block {}: 409 ohne Stand", track.name));
        if (*server > track.size) {
          return fail(
              ErrorKind::Answer,
              fmt::format("upload block {}: 409 mit Stand {} hinter dem Spurende ({} Bytes)",
                          track.name, *server, track.size));
        }
        MLOG_WARN(kLogTarget, "REC Upload {}: Stand wich ab ({} statt {}), springe", track.name,
                  *server, offset);
        sent = saturating_add(sent - std::min(sent, offset), *server);
        offset = *server;
        progress.set(sent);
        if (offset > furthest) {
          furthest = offset;
          stalled = 0;
        } else if (++stalled >= opt.max_stalled_conflicts) {
          return std::unexpected(
              Error{ErrorKind::Status,
                    fmt::format("upload block {} @{}: Server kommt nicht voran ({}× 409)",
                                track.name, offset, stalled),
                    409});
        }
        if (auto s = reader->seek(offset); !s) {
          return fail(ErrorKind::Input, "seek " + track.path.string() + ": " + s.error());
        }
        continue;
      }
      // A refusal of the block itself (a 4xx other than an unknown session or a position
      // conflict) comes again for every block of this session: it is given up. A refused key
      // (401, 403) says nothing about the session: it stays, and the next attempt resumes it.
      if (r->status >= 400 && r->status < 500 && r->status != 404 && r->status != 410 &&
          r->status != 401 && r->status != 403) {
        upload_state_loeschen(rec.folder);
        renew = true;
      }
      return failed_status(r->status, fmt::format("upload block {} @{} → {}: {}", track.name,
                                                  offset, text::status_line(r->status),
                                                  utf8::first_chars(body_text(*r), 200)));
    }
  }

  MLOG_INFO(kLogTarget, "REC Upload vollständig ({} MB), schließe ab", text::mb(total));
  http::Request complete;
  complete.method = "POST";
  complete.url = session_base + *id + "/complete";
  // The server may think for a long time before it answers (the transcript): a total limit,
  // no stall check. A fresh connection, so that the client never sends it twice by itself.
  complete.timeout = opt.complete_timeout;
  complete.connect_timeout = opt.connect_timeout;
  complete.fresh_connection = true;
  auto done = client->send(complete);
  if (!done) return fail(ErrorKind::Transport, "upload complete: " + clean(done.error().text()));
  std::string body = body_text(*done);
  if (!done->ok()) {
    return failed_status(done->status, "upload complete → " + text::status_line(done->status) +
                                           ": " + utf8::first_chars(body, 200));
  }
  upload_state_loeschen(rec.folder);
  // The server has the recording now, whatever its answer says: it counts as uploaded and is
  // never sent again.
  return accepted_response(done->body, [&](const std::string& why) {
    MLOG_WARN(kLogTarget,
              "REC Upload angenommen, Antwort unlesbar — parse complete response: {} — body: {}",
              why, utf8::first_chars(body, 200));
  });
}

}  // namespace

std::expected<UploadResponse, Error> upload_resumable(const UploadRequest& request,
                                                      const Recording& rec,
                                                      const std::vector<Spur>& tracks,
                                                      const Json& fields,
                                                      const UploadContext& ctx) {
  bool renew = false;
  auto r = resumable_once(request, rec, tracks, fields, ctx, renew);
  if (r || !renew) return r;
  MLOG_WARN(kLogTarget, "REC Upload: Sitzung abgelehnt ({}) — neue Sitzung",
            utf8::first_chars(r.error().message, 200));
  renew = false;
  return resumable_once(request, rec, tracks, fields, ctx, renew);
}

}  // namespace upload
