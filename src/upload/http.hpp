// The upload's HTTP client on libcurl: one easy handle per request, HTTP/1.1, a time-out per
// request, bodies from memory or streamed from a source, multipart forms with streamed file parts.
// The credentials' headers are added to every request and never appear in a log or an error.
#pragma once

#include "upload/types.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace upload::http {

struct Error {
  std::string message;              // the client's own text ("Couldn't connect to server")
  std::vector<std::string> causes;  // underlying causes, outermost first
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
  std::chrono::milliseconds timeout{300'000};
};

class Client {
 public:
  // Adds "Authorization: Bearer <key>" and "X-User-Id" to every request.
  static std::expected<Client, Error> create(const UploadRequest& credentials);
  std::expected<Response, Error> send(const Request& request) const;

 private:
  Client() = default;
  std::vector<std::string> auth_headers_;
};

}  // namespace upload::http
