/*
 * Runs an HTTP or HTTPS server on a background thread and keeps its whole state in one Impl, so a
 * test can steer and inspect it from another thread. Each upload handler takes a matching fault,
 * checks the key, lets the fault answer in its place or does the work, and then adds a record.
 * Track bytes go to files below the store folder, while offsets, sessions and records stay in
 * memory behind one mutex. That state outlives the server object, which is how an outage can end
 * with the sessions still there. Blocks are written to disk outside the mutex, with a busy mark on
 * the track keeping a second writer away.
 */
#include "fake_server/fake_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

namespace fake_server {

namespace {

// Lowercase hex, high four bits first: the byte 0xAF becomes "af". The output is twice as long as
// the input.
std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// An incremental SHA-256 over libsodium. finish() closes the state, so call it once and do not
// update afterwards.
struct Sha256 {
  crypto_hash_sha256_state state;
  Sha256() { crypto_hash_sha256_init(&state); }
  void update(const char* p, std::size_t n) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(p), n);
  }
  std::string finish() {
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, out);
    return hex(out, sizeof out);
  }
};

// Hashes at most the first `length` bytes, in pieces of up to 1 MiB: 2.5 MiB takes reads of 1, 1
// and 0.5 MiB. A shorter file ends the loop early, and a file that cannot be opened yields the
// digest of empty input.
std::string sha256_prefix(const std::filesystem::path& path, std::uint64_t length) {
  Sha256 h;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (length > 0 && in) {
    in.read(buf.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(buf.size(), length)));
    // A read that hits the end of the file fails the stream but still delivers bytes, so the count
    // decides what is hashed, not the stream's state.
    auto got = static_cast<std::uint64_t>(in.gcount());
    if (got == 0) break;
    h.update(buf.data(), got);
    length -= got;
  }
  return h.finish();
}

// The port in host byte order, or -1 for a socket that is neither IPv4 nor IPv6, which then
// matches no request.
int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Cuts the connection of a request as a broken network would: the client sees a reset or an
// empty answer. The socket is only shut down; the server closes it as usual.
void drop_connection(const httplib::Request& req) {
  // The request carries no socket, so the descriptor is looked up among the open ones of this
  // process by its two port numbers.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    // Leaves the standard streams alone; "." and ".." are skipped here too, as atoi turns them
    // into 0.
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    // Local and remote port must both match in this direction. A client in the same process holds
    // the other end with the two ports swapped, so its socket is not the one shut down.
    if (port_of(local) != req.local_port) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (port_of(peer) != req.remote_port) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(dir);
}

// Writes a file at consecutive positions from a buffer, in pieces of the buffer's size.
constexpr std::size_t kWriteBuffer = 256 * 1024;

// The caller keeps ownership of the descriptor and must call flush() before closing it, as there
// is no destructor to write the rest. The capacity must be above zero, or write() would find no
// room and never finish.
class FileWriter {
 public:
  FileWriter(int fd, std::uint64_t at, std::size_t capacity) : fd_(fd), at_(at) {
    buffer_.reserve(capacity);
  }
  void write(const char* data, std::size_t n) {
    while (n > 0) {
      std::size_t room = buffer_.capacity() - buffer_.size();
      std::size_t take = std::min(n, room);
      // Never inserts more than the free room, so the vector does not reallocate and its capacity
      // stays the fixed piece size.
      buffer_.insert(buffer_.end(), data, data + take);
      data += take;
      n -= take;
      if (buffer_.size() == buffer_.capacity()) flush();
    }
  }
  // Repeats pwrite because one call may take fewer bytes than offered. The position is explicit,
  // so the descriptor's own file offset plays no part.
  void flush() {
    std::size_t done = 0;
    while (fd_ >= 0 && done < buffer_.size()) {
      ssize_t w = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                           static_cast<off_t>(at_ + done));
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    at_ += buffer_.size();
    buffer_.clear();
  }

 private:
  int fd_;
  std::uint64_t at_;
  std::vector<char> buffer_;
};

// `received` is both the number of bytes held and the only offset at which the next block may
// start. `busy` is set while a block is being written without the mutex.
struct TrackState {
  std::uint64_t size = 0;
  std::uint64_t received = 0;
  bool busy = false;
  std::filesystem::path file;
  std::vector<StoredRange> stored;
};

struct SessionState {
  std::string id;
  Json fields;
  std::map<std::string, TrackState> tracks;
  bool completed = false;
  int complete_calls = 0;
  std::filesystem::path dir;
};

struct Range {
  std::uint64_t first, last, total;
};

// Accepts only the full form with a total: "bytes 0-99/1000" gives first 0, last 99, total 1000.
// `last` is inclusive, so that block has 100 bytes. Numbers too large for 64 bits make stoull
// throw and count as no range.
std::optional<Range> parse_range(const std::string& v) {
  static const std::regex re(R"(bytes (\d+)-(\d+)/(\d+))");
  std::smatch m;
  if (!std::regex_match(v, m, re)) return std::nullopt;
  try {
    Range r{std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3])};
    if (r.last < r.first) return std::nullopt;
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

void json_answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

// Outlives single runs of the server: stop() discards only `server` and `thread`, while the port,
// store, faults and sessions remain for the next start().
struct FakeServer::Impl {
  Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::filesystem::path store;
  bool own_store = false;

  // Handlers run on the library's threads while a test calls in from its own. The mutex is not
  // recursive, so finish(), take_fault() and FakeServer::session() must not be called with it
  // held.
  mutable std::mutex mutex;
  std::vector<Fault> faults;
  std::vector<RequestRecord> records;
  std::map<std::string, SessionState> sessions;
  std::vector<std::string> order;  // session ids in creation order
  std::vector<ClassicUpload> classic;
  std::optional<Json> response;
  std::uint64_t next_id = 1;

  void start(int at_port);  // listens; throws when it cannot
  void stop();              // waits for the requests under way

  // Takes the first fault, in the order added, that fits the step and track. Only block requests
  // pass a track name, so a fault bound to a named track leaves the other steps alone.
  std::optional<Fault> take_fault(Step step, const std::string& track = {}) {
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->step != Step::Any && it->step != step) continue;
      if (it->track && *it->track != track) continue;
      // Copied before the count goes down, since the erase would destroy the entry. With times = 2
      // the fault serves two requests and vanishes with the second; a value of -1 is never counted
      // down.
      Fault f = *it;
      if (it->times > 0 && --it->times == 0) faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  Json answer_for(const std::string& id) {
    if (response) return *response;
    return Json{{"transcript", "Transkript der Aufnahme " + id},
                {"markdown_path", "/recordings/" + id + ".md"},
                {"audio_path", "/recordings/" + id + "/mixed.wav"},
                {"ingest_triggered", true}};
  }

  // Fills in what the request line and headers tell; the handlers add body_bytes, and finish()
  // adds the status.
  RequestRecord record_of(const httplib::Request& req) {
    RequestRecord r;
    r.method = req.method;
    r.path = req.path;
    r.content_range = req.get_header_value("Content-Range");
    r.authorization = req.get_header_value("Authorization");
    r.user_id = req.get_header_value("X-User-Id");
    r.remote_port = req.remote_port;
    return r;
  }

  // Takes the mutex itself, so handlers call it after their own locked block has ended. Status 0
  // marks a request whose connection was cut.
  void finish(RequestRecord rec, const httplib::Response& res, bool dropped) {
    rec.status = dropped ? 0 : res.status;
    std::lock_guard lock(mutex);
    records.push_back(std::move(rec));
  }

  // Ends a handled request; a fault with drop_after loses the answer on the way.
  void finish_or_drop(const httplib::Request& req, RequestRecord rec, const httplib::Response& res,
                      const std::optional<Fault>& fault) {
    // Only the presence of drop_after counts here, not its number: init, session and complete have
    // done their work by now, and just the answer is lost.
    bool dropped = fault && fault->drop_after;
    // Recorded first: a client that sees the cut may look at the records at once.
    finish(std::move(rec), res, dropped);
    if (dropped) drop_connection(req);
  }

  // With no key configured every request passes. Otherwise the header must equal "Bearer " plus
  // the key exactly, and a mismatch has its 401 written here, so callers only need to finish the
  // record.
  bool authorised(const httplib::Request& req, httplib::Response& res) {
    if (options.api_key.empty()) return true;
    if (req.get_header_value("Authorization") == "Bearer " + options.api_key) return true;
    json_answer(res, 401, Json{{"detail", "unauthorized"}});
    return false;
  }

  // Applies the delay and a fixed answer of a fault; true when the fault answered.
  bool apply(const std::optional<Fault>& f, httplib::Response& res) {
    if (!f) return false;
    // A fault with a delay but no status only slows the request: this returns false and normal
    // handling follows. The handlers call it without the mutex, so other requests go on meanwhile.
    if (f->delay.count() > 0) std::this_thread::sleep_for(f->delay);
    if (!f->status) return false;
    res.status = *f->status;
    if (f->offset_header) res.set_header("X-Upload-Offset", *f->offset_header);
    res.set_content(f->body, "text/plain; charset=utf-8");
    return true;
  }

  // Sixteen random hex digits, a dash and a counter, so the first id ends in "-1". The counter
  // keeps ids apart within one instance. The longest form takes 8 + 8 + 1 + 20 characters plus the
  // terminator, 38 of the 40 bytes.
  std::string new_id() {
    std::random_device rd;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x%08x-%llu", rd(), rd(),
                  static_cast<unsigned long long>(next_id++));
    return buf;
  }

  // The caller must hold the mutex. The returned reference stays valid while further sessions are
  // added, because a std::map does not move its elements.
  SessionState& create_session(const std::map<std::string, std::uint64_t>& sizes, Json fields) {
    std::string id = new_id();
    SessionState s;
    s.id = id;
    s.fields = std::move(fields);
    s.dir = store / id;
    std::filesystem::create_directories(s.dir);
    for (const auto& [name, size] : sizes) {
      TrackState t;
      t.size = size;
      t.file = s.dir / name;
      // Creates the empty file now, as on_block opens it without O_CREAT.
      std::ofstream(t.file, std::ios::binary).flush();
      s.tracks[name] = t;
    }
    order.push_back(id);
    return sessions[id] = std::move(s);
  }

  void on_init(const httplib::Request& req, httplib::Response& res) {
    auto rec = record_of(req);
    rec.body_bytes = req.body.size();
    auto fault = take_fault(Step::Init);
    // The fault was taken before the key check, so a request refused with 401 still uses up one of
    // its times. The 401 wins over the fault's own answer.
    if (!authorised(req, res) || apply(fault, res)) return finish(rec, res, false);
    if (!options.resumable) {
      json_answer(res, options.unsupported_status, Json{{"detail", "Not Found"}});
      return finish(rec, res, false);
    }
    // With exceptions switched off, malformed JSON gives a discarded value, which is no object and
    // ends in the 422 below.
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("sizes") || !body["sizes"].is_object()) {
      json_answer(res, 422, Json{{"detail", "sizes missing"}});
      return finish(rec, res, false);
    }
    std::map<std::string, std::uint64_t> sizes;
    for (auto& [name, v] : body["sizes"].items()) {
      // Refuses negative numbers, fractions and strings. All sizes are checked before the session
      // is created, so a bad one leaves nothing behind.
      if (!v.is_number_unsigned()) {
        json_answer(res, 422, Json{{"detail", "bad size for " + name}});
        return finish(rec, res, false);
      }
      sizes[name] = v.get<std::uint64_t>();
    }
    std::string id;
    {
      std::lock_guard lock(mutex);
      id = create_session(sizes, body.value("fields", Json::object())).id;
    }
    json_answer(res, 200, Json{{"upload_id", id}});
    finish_or_drop(req, rec, res, fault);
  }

  Json status_of(const SessionState& s) {
    Json received = Json::object(), sizes = Json::object();
    for (const auto& [name, t] : s.tracks) {
      received[name] = t.received;
      sizes[name] = t.size;
    }
    return Json{
        {"upload_id", s.id}, {"received", received}, {"sizes", sizes}, {"completed", s.completed}};
  }

  void on_session(const httplib::Request& req, httplib::Response& res) {
    auto rec = record_of(req);
    auto fault = take_fault(Step::Session);
    if (!authorised(req, res) || apply(fault, res)) return finish(rec, res, false);
    {
      std::lock_guard lock(mutex);
      auto it = sessions.find(req.matches[1]);
      if (it == sessions.end()) {
        json_answer(res, 404, Json{{"detail", "unknown upload"}});
      } else {
        json_answer(res, 200, status_of(it->second));
      }
    }
    finish_or_drop(req, rec, res, fault);
  }

  void on_block(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader) {
    auto rec = record_of(req);
    const std::string id = req.matches[1], name = req.matches[2];
    std::uint64_t got = 0;
    // Reads and counts the body of a refused block without storing it, so the record has its size
    // and unread bytes do not stand in front of the next request on a kept connection.
    auto drain = [&] {
      reader([&](const char*, std::size_t n) {
        got += n;
        return true;
      });
      rec.body_bytes = got;
    };
    auto fault = take_fault(Step::Block, name);
    if (!authorised(req, res) || apply(fault, res)) {
      drain();
      return finish(rec, res, false);
    }
    auto range = parse_range(req.get_header_value("Content-Range"));
    std::filesystem::path file;
    {
      // Decides under the mutex whether the block may be written, and claims the track in the same
      // step. Two blocks for one offset therefore cannot both be accepted.
      std::lock_guard lock(mutex);
      auto s = sessions.find(id);
      TrackState* t = nullptr;
      if (s != sessions.end()) {
        auto ti = s->second.tracks.find(name);
        if (ti != s->second.tracks.end()) t = &ti->second;
      }
      int status = 0;
      Json detail;
      if (!t) {
        status = 404;
        detail = "unknown upload or track";
      } else if (!range || range->total != t->size || range->last >= t->size) {
        status = 400;
        detail = "bad Content-Range";
      } else if (fault && fault->rewind_to) {
        // Only ever lowers the offset: with 600 bytes held, a rewind to 400 leaves 400, and a
        // rewind to 800 leaves 600. The 409 then names the result.
        t->received = std::min(t->received, *fault->rewind_to);
        status = 409;
      } else if (range->first != t->received || t->busy) {
        status = 409;
      }
      if (status == 409) {
        res.set_header("X-Upload-Offset", std::to_string(t->received));
        detail = "offset mismatch";
      }
      if (status != 0) {
        json_answer(res, status, Json{{"detail", detail}});
      } else {
        t->busy = true;
        file = t->file;
      }
    }
    // An empty path means that the block was refused and its answer is already set. From here on
    // the track is marked busy, and the locked block after the write must clear it.
    if (file.empty()) {
      drain();
      return finish(rec, res, false);
    }

    // Store what arrives, as it arrives, through a buffer: the library hands the body over in
    // pieces of a few KiB, and a server writes its file in larger ones.
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    std::uint64_t pos = range->first;
    // At least 1, as parse_range refuses last < first; the writer's buffer therefore never has
    // zero capacity.
    const std::uint64_t length = range->last - range->first + 1;
    const std::uint64_t limit = fault && fault->drop_after ? *fault->drop_after : UINT64_MAX;
    bool cut = false;
    FileWriter out(fd, pos,
                   static_cast<std::size_t>(std::min<std::uint64_t>(length, kWriteBuffer)));
    reader([&](const char* data, std::size_t n) {
      got += n;
      std::uint64_t keep = n;
      // Bytes beyond the announced range are counted but not stored: with length 100, 90 bytes
      // kept and 20 arriving, 100 - 90 = 10 are kept.
      if (pos + n - range->first > length) keep = length - std::min(length, pos - range->first);
      // Cuts inside a piece if need be: with a limit of 50, 40 bytes kept and 20 arriving, 10 more
      // are kept. The false returned below then stops the reading.
      if (pos - range->first + keep > limit) {
        keep = limit - std::min(limit, pos - range->first);
        cut = true;
      }
      out.write(data, static_cast<std::size_t>(keep));
      pos += keep;
      return !cut;
    });
    // Must come before the close and before `received` moves on, since a client may continue at
    // the new offset as soon as the mutex is free again.
    out.flush();
    if (fd >= 0) ::close(fd);
    rec.body_bytes = got;
    const bool whole = pos - range->first == length;
    {
      std::lock_guard lock(mutex);
      TrackState& t = sessions[id].tracks[name];
      t.busy = false;
      // Moves on by what arrived even if the block was cut or short, so a client can resume inside
      // it. If 150 bytes of "bytes 400-599/1000" come in, the next offset is 550.
      t.received = pos;
      if (pos > range->first) t.stored.push_back(StoredRange{range->first, pos});
    }
    // Covers both uses of drop_after: a cut inside the body, and a limit at or above its length,
    // where the block is stored in full and only the answer is lost.
    if (cut || (fault && fault->drop_after)) {
      finish(rec, res, true);
      return drop_connection(req);
    }
    if (!whole) {
      json_answer(res, 400, Json{{"detail", "short body"}});
    } else if (fault && fault->trickle.count() > 0) {
      std::string body = Json{{"received", pos}}.dump();
      // Pads with spaces, which JSON allows after the value, and never shortens the body. Padded
      // to 20 bytes with a trickle of 100 ms, the answer takes about 2 seconds.
      body.resize(std::max(body.size(), fault->trickle_bytes), ' ');
      res.status = 200;
      res.set_chunked_content_provider(
          "application/json",
          [body, every = fault->trickle](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(every);
            return sink.write(body.data() + offset, 1);
          });
    } else {
      // As resumable upload servers answer a stored piece: no body, the new offset in a header.
      // The answer then leaves in one write; with a body the library writes the headers and the
      // body apart, and the client is woken for each.
      res.status = 204;
      res.set_header("X-Upload-Offset", std::to_string(pos));
    }
    finish(rec, res, false);
  }

  void on_complete(const httplib::Request& req, httplib::Response& res) {
    auto rec = record_of(req);
    auto fault = take_fault(Step::Complete);
    if (!authorised(req, res) || apply(fault, res)) return finish(rec, res, false);
    {
      std::lock_guard lock(mutex);
      auto s = sessions.find(req.matches[1]);
      if (s == sessions.end()) {
        json_answer(res, 404, Json{{"detail", "unknown upload"}});
      } else {
        Json missing = Json::object();
        for (const auto& [name, t] : s->second.tracks) {
          // Lists what each track still lacks: 800 of 1000 bytes held gives 200. Any entry refuses
          // the completion and leaves complete_calls as it was.
          if (t.received < t.size) missing[name] = t.size - t.received;
        }
        if (!missing.empty()) {
          json_answer(res, 400, Json{{"detail", "incomplete"}, {"missing", missing}});
        } else {
          // Completing twice answers the same: a client that lost the first answer
          // gets its document without a second upload.
          s->second.completed = true;
          ++s->second.complete_calls;
          json_answer(res, 200, answer_for(s->first));
        }
      }
    }
    finish_or_drop(req, rec, res, fault);
  }

  void on_classic(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
    auto rec = record_of(req);
    auto fault = take_fault(Step::Classic);
    ClassicUpload upload;
    // Runs parallel to upload.parts: the header callback adds to both, so hashes[i] belongs to
    // parts[i] and the last of each is the part now arriving.
    std::vector<Sha256> hashes;
    std::uint64_t got = 0;
    const std::uint64_t limit = fault && fault->drop_after ? *fault->drop_after : UINT64_MAX;
    bool cut = false;
    auto on_content = [&](const char* data, std::size_t n) {
      got += n;
      if (!upload.parts.empty()) {
        auto& p = upload.parts.back();
        p.size += n;
        hashes.back().update(data, n);
        // Keeps only the first 4096 bytes as text: with 4000 held and 200 arriving, 96 are added.
        // Size and hash still cover the whole part.
        if (p.value.size() < 4096)
          p.value.append(data, std::min<std::size_t>(n, 4096 - p.value.size()));
      }
      if (got >= limit) cut = true;
      return !cut;
    };
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& part) {
            upload.parts.push_back(
                ClassicPart{part.name, part.filename, part.content_type, 0, {}, {}});
            hashes.emplace_back();
            return true;
          },
          on_content);
    } else {
      // A body that is not multipart is read and counted only; it has no parts and ends in the 422
      // below.
      reader([&](const char* data, std::size_t n) { return on_content(data, n); });
    }
    rec.body_bytes = got;
    if (cut) {
      finish(rec, res, true);
      return drop_connection(req);
    }
    for (std::size_t i = 0; i < upload.parts.size(); ++i)
      upload.parts[i].sha256 = hashes[i].finish();
    // Checked after the body has been read, unlike in on_block, so a refused upload is also
    // recorded with its full size.
    if (!authorised(req, res) || apply(fault, res)) return finish(rec, res, false);
    if (!req.is_multipart_form_data() || upload.parts.empty() || upload.parts[0].name != "audio") {
      json_answer(res, 422, Json{{"detail", "audio part missing"}});
      return finish(rec, res, false);
    }
    std::string id;
    {
      std::lock_guard lock(mutex);
      // Numbered from the count before the push, so the first upload is "classic-1". Reading the
      // count and pushing share one lock, which keeps the numbers unique.
      id = "classic-" + std::to_string(classic.size() + 1);
      classic.push_back(upload);
    }
    json_answer(res, 200, answer_for(id));
    finish(rec, res, false);
  }
};

void FakeServer::Impl::start(int at_port) {
  if (!options.cert_file.empty() && !options.key_file.empty()) {
    auto tls =
        std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
    // The library reports an unusable certificate or key through is_valid() and not by throwing,
    // so it has to be asked before listening.
    if (!tls->is_valid()) throw std::runtime_error("the certificate or key cannot be used");
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  auto& s = *server;
  // As common servers do: connections kept for many requests (the library's default is 5), and
  // answers written at once instead of waiting for the client's delayed acknowledgement.
  s.set_keep_alive_max_count(1000);
  s.set_tcp_nodelay(true);
  Impl* self = this;
  s.Post("/recording/upload/init",
         [self](const httplib::Request& q, httplib::Response& r) { self->on_init(q, r); });
  s.Get(R"(/recording/upload/([^/]+))",
        [self](const httplib::Request& q, httplib::Response& r) { self->on_session(q, r); });
  s.Patch(R"(/recording/upload/([^/]+)/([^/]+))",
          [self](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& c) {
            self->on_block(q, r, c);
          });
  s.Post(R"(/recording/upload/([^/]+)/complete)",
         [self](const httplib::Request& q, httplib::Response& r) { self->on_complete(q, r); });
  s.Post("/recording/upload",
         [self](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& c) {
           self->on_classic(q, r, c);
         });
  // Pages served from the app's own scheme may call the demo server directly.
  s.set_default_headers(
      {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Expose-Headers", "X-Upload-Offset"}});
  // Browsers send this preflight before a cross-origin PATCH or a request with an Authorization
  // header. It carries no key itself, so it is answered without the key check.
  s.Options(".*", [](const httplib::Request&, httplib::Response& r) {
    r.status = 204;
    r.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, OPTIONS");
    r.set_header("Access-Control-Allow-Headers",
                 "Authorization, X-User-Id, Content-Type, Content-Range");
  });
  s.Get("/healthz",
        [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });

  // Binding happens on the calling thread, so a taken port throws from here. The port found is
  // kept for url() and for a later return to the same one.
  if (at_port > 0) {
    if (!s.bind_to_port("127.0.0.1", at_port)) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(at_port));
    }
    port = at_port;
  } else {
    port = s.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // The thread uses the server by reference, so stop() has to join it before destroying the
  // server. The wait below ends once the server is running, so callers can connect as soon as
  // start() returns.
  thread = std::thread([&s] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeServer::Impl::stop() {
  // Without a server there is nothing to do, so going down and then being destroyed is fine.
  if (!server) return;
  server->stop();
  if (thread.joinable()) thread.join();
  server.reset();
}

FakeServer::FakeServer(Options options) : impl_(std::make_unique<Impl>()) {
  // Comes first because the handlers hash with libsodium. A return of 1 means already initialised
  // and is no error.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  impl_->options = std::move(options);
  if (impl_->options.store_dir.empty()) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "marlix-fake-server-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string then holds the real folder name.
    if (!::mkdtemp(tmpl.data()))
      throw std::runtime_error("no temporary folder for the fake server");
    impl_->store = tmpl;
    impl_->own_store = true;
  } else {
    impl_->store = impl_->options.store_dir;
    std::filesystem::create_directories(impl_->store);
  }
  impl_->start(impl_->options.port);
}

FakeServer::~FakeServer() {
  // Stops before deleting, so no handler is still writing to the folder. A store given by the
  // caller is kept, and the error code keeps a failed removal from throwing out of the destructor.
  impl_->stop();
  if (impl_->own_store) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->store, ec);
  }
}

void FakeServer::go_down() { impl_->stop(); }

void FakeServer::come_back() {
  // Does nothing while the server is up. It passes the port bound earlier and not the option,
  // which may be 0 and would give another port.
  if (!impl_->server) impl_->start(impl_->port);
}

int FakeServer::port() const { return impl_->port; }
std::string FakeServer::url() const {
  // The same condition as in start(): with only one of the two files set, the server speaks plain
  // HTTP.
  const bool tls = !impl_->options.cert_file.empty() && !impl_->options.key_file.empty();
  return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void FakeServer::add_fault(Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(std::move(fault));
}

void FakeServer::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

void FakeServer::set_response(Json response) {
  std::lock_guard lock(impl_->mutex);
  impl_->response = std::move(response);
}

std::string FakeServer::seed_session(const std::map<std::string, std::uint64_t>& sizes,
                                     const std::map<std::string, std::string>& held, Json fields) {
  std::lock_guard lock(impl_->mutex);
  auto& s = impl_->create_session(sizes, std::move(fields));
  for (const auto& [name, bytes] : held) {
    // Each name in `held` must also be in `sizes`, or at() throws.
    auto& t = s.tracks.at(name);
    std::ofstream(t.file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    t.received = bytes.size();
    if (!bytes.empty()) t.stored.push_back(StoredRange{0, bytes.size()});
  }
  return s.id;
}

std::vector<RequestRecord> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

// Hashes only the first `received` bytes, so bytes of a block still being written stay out. The
// mutex is held for the hashing, and requests that need it wait.
std::optional<Session> FakeServer::session(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->sessions.find(id);
  if (it == impl_->sessions.end()) return std::nullopt;
  Session s{it->second.id, it->second.fields, {}, it->second.completed, it->second.complete_calls};
  for (const auto& [name, t] : it->second.tracks) {
    s.tracks[name] = Track{t.size, t.received, sha256_prefix(t.file, t.received), t.stored};
  }
  return s;
}

std::vector<Session> FakeServer::sessions() const {
  std::vector<std::string> ids;
  {
    // Copies the ids and lets the mutex go before the loop, as session() locks it again for each
    // one. The result follows creation order, which the map sorted by id would not give.
    std::lock_guard lock(impl_->mutex);
    ids = impl_->order;
  }
  std::vector<Session> out;
  for (const auto& id : ids) {
    if (auto s = session(id)) out.push_back(std::move(*s));
  }
  return out;
}

std::vector<ClassicUpload> FakeServer::classic_uploads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->classic;
}

// Static and usable before any server exists, so it initialises libsodium itself; an empty string
// means that this failed.
std::string FakeServer::sha256_hex(std::string_view bytes) {
  if (sodium_init() < 0) return {};
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.finish();
}

std::string FakeServer::sha256_file(const std::filesystem::path& path) {
  if (sodium_init() < 0) return {};
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A path whose size cannot be read is hashed with length 0, which gives the digest of empty
  // input and no error.
  return sha256_prefix(path, ec ? 0 : size);
}

}  // namespace fake_server
