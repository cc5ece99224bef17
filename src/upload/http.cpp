#include "upload/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace upload::http {

namespace {

constexpr std::size_t kMaxBody = 32u * 1024 * 1024;

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// State of one transfer, reachable from the curl callbacks.
struct Transfer {
  Response response;
  std::string read_error;
  // The stall check: when the byte counts last moved, in either direction.
  std::chrono::milliseconds stall{0};
  std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
  curl_off_t last_count = 0;
  bool stalled = false;
  // The caller's work for the wait after the body, and the body's length (-1: the one curl
  // reports, as for a multipart form).
  const std::function<void()>* on_body_sent = nullptr;
  curl_off_t body_size = 0;
  // The limit for the answer once the body is out, and since when it is.
  std::chrono::milliseconds answer_timeout{0};
  std::optional<std::chrono::steady_clock::time_point> body_out;
  bool unanswered = false;
};

// Called by curl at least once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  const curl_off_t size = t->body_size >= 0 ? t->body_size : ultotal;
  if (!t->body_out && (t->body_size >= 0 || ultotal > 0) && ulnow >= size) {
    t->body_out = now;
    if (t->on_body_sent) {
      const auto* call = std::exchange(t->on_body_sent, nullptr);
      (*call)();
    }
  }
  if (t->body_out && t->answer_timeout.count() > 0) {
    if (now - *t->body_out >= t->answer_timeout) {
      t->unanswered = true;
      return 1;
    }
    return 0;  // thinking time of the server: no stall check
  }
  if (dlnow + ulnow != t->last_count) {
    t->last_count = dlnow + ulnow;
    t->last_move = now;
    return 0;
  }
  if (t->stall.count() > 0 && now - t->last_move >= t->stall) {
    t->stalled = true;
    return 1;  // ends the transfer
  }
  return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::size_t room = kMaxBody - std::min(kMaxBody, t->response.body.size());
  t->response.body.append(data, std::min(n, room));
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new answer (after "100 Continue" or the like)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Feeds a source to curl; shared by request bodies and multipart file parts.
struct SourceCursor {
  const Source* source;
  std::uint64_t position = 0;
  std::string* error;
};

size_t read_source(char* buffer, size_t size, size_t count, void* user) {
  auto* c = static_cast<SourceCursor*>(user);
  std::uint64_t left = c->source->size - std::min(c->source->size, c->position);
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
  if (want == 0) return 0;
  auto n = c->source->read(c->position, std::span<char>(buffer, want));
  if (!n) {
    if (c->error->empty()) *c->error = n.error();
    return CURL_READFUNC_ABORT;
  }
  if (*n == 0) {
    if (c->error->empty()) *c->error = "unexpected end of file";
    return CURL_READFUNC_ABORT;
  }
  c->position += *n;
  return *n;
}

int seek_source(void* user, curl_off_t offset, int origin) {
  auto* c = static_cast<SourceCursor*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  c->position = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Bodies go out in pieces this large: few read callbacks per megabyte, and a piece small
// enough to stay in the cache between the copy into it and its encryption (1 MiB was slower
// over TLS on loopback).
constexpr long kUploadBuffer = 256 * 1024;

// The TLS 1.3 suites in the order common browsers and the usual server guides give them:
// AES-128-GCM first, which costs both ends about two thirds of AES-256-GCM per byte on
// processors with AES instructions, at a strength no attack comes near. A server that keeps to
// its own order still chooses among the same three.
constexpr const char* kTls13Ciphers =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

}  // namespace

bool is_encrypted(std::string_view url) {
  return url.size() >= 6 && iequals(url.substr(0, 6), "https:");
}

std::string Error::text() const {
  std::string out = message;
  for (const auto& c : causes) out += ": " + c;
  return out;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

void Client::EasyDeleter::operator()(void* handle) const { curl_easy_cleanup(handle); }

std::expected<Client, Error> Client::create(const UploadRequest& credentials,
                                            const std::filesystem::path& ca_file) {
  if (!global_init()) return std::unexpected(Error{"HTTP client could not be initialised", {}});
  for (const std::string* v : {&credentials.api_key, &credentials.user_id}) {
    if (v->find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(Error{"invalid header value", {}});
    }
  }
  Client c;
  c.auth_headers_.push_back("Authorization: Bearer " + credentials.api_key);
  c.auth_headers_.push_back("X-User-Id: " + credentials.user_id);
  c.ca_file_ = ca_file.string();
  c.easy_.reset(curl_easy_init());
  if (!c.easy_) return std::unexpected(Error{"HTTP client could not be initialised", {}});
  return c;
}

std::expected<Response, Error> Client::send(const Request& request) {
  // The handle keeps its connection, its TLS session and its address cache across requests;
  // every option is set again for each request, and the handle is reset before this function
  // returns, so it never points at the locals below afterwards.
  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::vector<std::unique_ptr<SourceCursor>> cursors;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::vector<std::string>* lines : {&std::as_const(auth_headers_), &request.headers}) {
    for (const auto& line : *lines)
      headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  headers.reset(curl_slist_append(headers.release(), "Expect:"));  // no 100-continue round trip
  if (!headers) return std::unexpected(Error{"HTTP client could not be initialised", {}});

  CURL* h = easy_.get();
  struct Reset {
    CURL* h;
    ~Reset() { curl_easy_reset(h); }
  } reset{h};
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  if (auto* text = std::get_if<std::string>(&request.body)) {
    t.body_size = static_cast<curl_off_t>(text->size());
  } else if (auto* src = std::get_if<Source>(&request.body)) {
    t.body_size = static_cast<curl_off_t>(src->size);
  } else if (std::holds_alternative<std::vector<Part>>(request.body)) {
    t.body_size = -1;
  }
  if (request.on_body_sent && !std::holds_alternative<std::monostate>(request.body) &&
      t.body_size >= 0)
    t.on_body_sent = &request.on_body_sent;
  t.stall = request.stall;
  t.answer_timeout = request.answer_timeout;
  if (request.stall.count() > 0 || t.on_body_sent || t.answer_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }
  // One connection kept at a time: after a fresh one, the requests that follow go on it.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  if (request.fresh_connection) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  // Only a preference: a TLS library without the option keeps its own order.
  (void)curl_easy_setopt(h, CURLOPT_TLS13_CIPHERS, kTls13Ciphers);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  // The address comes from the pages: only web addresses, never local files or other schemes.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "marlix");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (auto* text = std::get_if<std::string>(&request.body)) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, text->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
  } else if (auto* src = std::get_if<Source>(&request.body)) {
    auto& c =
        cursors.emplace_back(std::make_unique<SourceCursor>(SourceCursor{src, 0, &t.read_error}));
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_source);
    curl_easy_setopt(h, CURLOPT_READDATA, c.get());
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seek_source);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, c.get());
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(src->size));
  } else if (auto* parts = std::get_if<std::vector<Part>>(&request.body)) {
    mime.reset(curl_mime_init(h));
    if (!mime) return std::unexpected(Error{"multipart body could not be built", {}});
    for (const auto& p : *parts) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      if (!part) return std::unexpected(Error{"multipart body could not be built", {}});
      curl_mime_name(part, p.name.c_str());
      if (p.filename) curl_mime_filename(part, p.filename->c_str());
      if (p.content_type) curl_mime_type(part, p.content_type->c_str());
      if (auto* value = std::get_if<std::string>(&p.content)) {
        curl_mime_data(part, value->data(), value->size());
      } else {
        const Source& s = std::get<Source>(p.content);
        auto& c = cursors.emplace_back(
            std::make_unique<SourceCursor>(SourceCursor{&s, 0, &t.read_error}));
        curl_mime_data_cb(part, static_cast<curl_off_t>(s.size), read_source, seek_source, nullptr,
                          c.get());
      }
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST" && std::holds_alternative<Source>(request.body)) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "POST");  // an upload body would make it PUT
  }

  t.last_move = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.unanswered) {
    const auto ms = request.answer_timeout.count();
    const std::string limit =
        ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return std::unexpected(
        Error{"no answer", {"none within " + limit + " after the body was sent"}});
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.stalled) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(request.stall).count();
    return std::unexpected(
        Error{"connection stalled", {"no data moved for " + std::to_string(secs) + " s"}});
  }
  if (rc != CURLE_OK) {
    Error e{curl_easy_strerror(rc), {}};
    e.local = !t.read_error.empty();
    if (errbuf[0] != '\0' && e.message != errbuf) e.causes.emplace_back(errbuf);
    if (!t.read_error.empty()) e.causes.push_back(t.read_error);
    return std::unexpected(std::move(e));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

}  // namespace upload::http
