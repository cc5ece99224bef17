// The upload's HTTP client on libcurl: one easy handle per client, so the requests of one upload
// share a connection (and its TLS session); HTTP/1.1, a total time-out and a stall limit per
// request, bodies from memory or streamed from a source, multipart forms with streamed file parts.
// The credentials' headers are added to every request and never appear in a log or an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "upload/types.hpp"

namespace upload::http {

struct Error {
  std::string message;              // the client's own text ("Couldn't connect to server")
  std::vector<std::string> causes;  // underlying causes, outermost first
  bool local = false;               // the body's source failed, not the network
  // message followed by ": " and each cause.
  std::string text() const;
};

struct Response {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer
  bool ok() const { return status >= 200 && status <= 299; }
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// A body of known length fed in pieces: read fills the buffer from the given position and
// answers the bytes written (0 only at the end) or an error text.
struct Source {
  std::uint64_t size = 0;
  std::function<std::expected<std::size_t, std::string>(std::uint64_t position, std::span<char>)>
      read;
};

struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::variant<std::string, Source> content;  // text, or streamed bytes
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // extra "Name: value" lines
  std::variant<std::monostate, std::string, Source, std::vector<Part>> body;
  std::chrono::milliseconds timeout{300'000};  // the whole request; 0: no limit
  // While the body is being sent, no byte moving in either direction for this long ends the
  // request with the error "connection stalled"; 0: no such check.
  std::chrono::milliseconds stall{0};
  // Not 0: once the whole body has been handed to the connection, the answer must be complete
  // within this long ("no answer"), and the stall check ends: a server may think before it
  // answers without a byte moving. 0: the stall check goes on until the answer is in.
  std::chrono::milliseconds answer_timeout{0};
  std::chrono::milliseconds connect_timeout{30'000};
  // Called once when the whole body (a text or a source) has been handed to the connection and
  // the answer is awaited: time the caller may use for other work. Must not throw.
  std::function<void()> on_body_sent;
  // Sent on a connection opened for it; the client then never sends the request a second time
  // by itself: libcurl repeats a request only when a reused connection turns out to be dead.
  // The connection stays for the requests that follow (the client keeps one at a time).
  bool fresh_connection = false;
};

// Whether the address is sent encrypted: its scheme is "https" (in any case).
bool is_encrypted(std::string_view url);

class Client {
 public:
  // Adds "Authorization: Bearer <key>" and "X-User-Id" to every request. `ca_file`, when not
  // empty, is the only certificate authority trusted for "https" addresses.
  static std::expected<Client, Error> create(const UploadRequest& credentials,
                                             const std::filesystem::path& ca_file = {});
  // One request at a time; the connection is kept for the next request of this client.
  std::expected<Response, Error> send(const Request& request);

 private:
  struct EasyDeleter {
    void operator()(void* handle) const;
  };
  Client() = default;
  std::vector<std::string> auth_headers_;
  std::string ca_file_;
  std::unique_ptr<void, EasyDeleter> easy_;
};

}  // namespace upload::http
