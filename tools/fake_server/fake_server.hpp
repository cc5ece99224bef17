// A fake knowledge server on 127.0.0.1 for tests and the local demo: the resumable recording
// upload (init, session status, blocks with "Content-Range", complete) and the classic multipart
// upload, with injectable faults (dropped connections inside a block, error answers, 409 with an
// offset, slow or trickling answers, init refused with 404/405) and outages (the server goes away
// and comes back on the same port with what it held). It records every request and what arrived,
// with a SHA-256 and the stored byte ranges per track, so a test can compare the bytes with the
// files it sent and see that none was stored twice. It speaks plain HTTP or, given a certificate,
// HTTPS.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace fake_server {

using Json = nlohmann::json;

enum class Step { Any, Init, Session, Block, Complete, Classic };

// One fault; it applies to the next `times` requests of its step (and track), -1 for all.
struct Fault {
  Step step = Step::Any;
  std::optional<std::string> track;  // blocks of this track only
  int times = 1;
  std::chrono::milliseconds delay{0};  // a slow answer: wait before handling
  // Drop the connection once this many body bytes arrived (blocks keep them, as a server that
  // stores what it receives would). A value at or above the body length drops the answer only:
  // the request is handled completely and the client never hears of it.
  std::optional<std::uint64_t> drop_after;
  std::optional<int> status;  // answer this status and body instead of handling
  std::string body;
  std::optional<std::string> offset_header;  // "X-Upload-Offset" of that answer
  // Blocks: the server forgets what it holds beyond this offset and answers 409 with it.
  std::optional<std::uint64_t> rewind_to;
  // Blocks: the answer's body is padded to this many bytes and sent one byte per `trickle`, as
  // over a line that is slow but moving.
  std::chrono::milliseconds trickle{0};
  std::size_t trickle_bytes = 0;
};

struct RequestRecord {
  std::string method;
  std::string path;
  std::string content_range;  // blocks
  std::string authorization;  // as received
  std::string user_id;        // "X-User-Id"
  std::uint64_t body_bytes = 0;
  int status = 0;       // 0 when the connection was dropped
  int remote_port = 0;  // the client's end of the connection
};

// Bytes [first, end) of a track that were written to the server's copy.
struct StoredRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool operator==(const StoredRange&) const = default;
};

struct Track {
  std::uint64_t size = 0;           // declared at init
  std::uint64_t received = 0;       // bytes held
  std::string sha256;               // of the bytes held, hex
  std::vector<StoredRange> stored;  // every write, in arrival order
};

struct Session {
  std::string id;
  Json fields;
  std::map<std::string, Track> tracks;
  bool completed = false;
  int complete_calls = 0;
};

struct ClassicPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::uint64_t size = 0;
  std::string sha256;
  std::string value;  // text parts (and file parts up to 4 KiB)
};

struct ClassicUpload {
  std::vector<ClassicPart> parts;
};

struct Options {
  std::string api_key;    // when set, other bearer keys get 401
  bool resumable = true;  // false: init answers unsupported_status
  int unsupported_status = 404;
  std::filesystem::path store_dir;  // where track bytes are kept; empty: a temporary folder
  int port = 0;                     // 0: any free port
  // Both set: HTTPS with this certificate and key (PEM files).
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

class FakeServer {
 public:
  explicit FakeServer(Options options = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  std::string url() const;  // "http://127.0.0.1:<port>" ("https://…" with a certificate)

  // An outage: the server stops listening (connections are refused) until it comes back on
  // the same port, holding its sessions as before.
  void go_down();
  void come_back();

  void add_fault(Fault fault);
  void clear_faults();
  // The body of successful complete and classic answers.
  void set_response(Json response);

  // A session as if an earlier attempt had sent `held` (the first bytes of each track).
  std::string seed_session(const std::map<std::string, std::uint64_t>& sizes,
                           const std::map<std::string, std::string>& held, Json fields = {});

  std::vector<RequestRecord> requests() const;
  std::optional<Session> session(const std::string& id) const;
  std::vector<Session> sessions() const;
  std::vector<ClassicUpload> classic_uploads() const;

  static std::string sha256_hex(std::string_view bytes);
  static std::string sha256_file(const std::filesystem::path& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake_server
