// Records of the upload to the knowledge server: the credentials the pages hand over, the
// server's answer, the progress event and the stored resumable session.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace upload {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Upload credentials: the knowledge server's base address, the bearer key and the user id.
// Kept in memory only; never logged.
struct UploadRequest {
  std::string api_url;  // "apiUrl"
  std::string api_key;  // "apiKey"
  std::string user_id;  // "userId"
};

// Reads the command argument "req": an object with the keys "apiUrl", "apiKey", "userId"
// (other keys ignored) or an array of the three strings in that order.
std::expected<UploadRequest, std::string> parse_upload_request(const Json& value);
// The same from JSON text, where a key given twice also makes the argument invalid.
std::expected<UploadRequest, std::string> parse_upload_request_text(std::string_view text);
// {"apiUrl","apiKey","userId"}.
Json to_json(const UploadRequest& request);

// The knowledge server's answer to a finished upload.
struct UploadResponse {
  std::string transcript;
  std::string markdown_path;
  std::string audio_path;
  bool ingest_triggered = false;
};

// Reads an answer body; the message names the missing or mistyped key.
std::expected<UploadResponse, std::string> parse_upload_response(std::string_view body);
std::expected<UploadResponse, std::string> upload_response_from_json(const Json& value);
// The answer to a request the server accepted (2xx): what the body tells of it. A body that is
// not a whole UploadResponse is reported to `unreadable` with the reader's message, and what
// can be read of it (each string member of the right type) is the answer.
UploadResponse accepted_response(std::string_view body,
                                 const std::function<void(const std::string&)>& unreadable);

// The answer of the stop and retry commands: {"markdown_path","audio_path","transcript",
// "ingest_triggered"} in this order.
OrderedJson stop_result_json(const UploadResponse& response);

// Payload of the "upload-progress" event.
struct UploadProgress {
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  std::uint64_t pct = 0;
  std::optional<std::string> session_path;    // null when none was passed
  std::optional<std::uint64_t> resumed_from;  // only in events of the resumable upload
};

// {"bytes","total","pct","session_path"[,"resumed_from"]}.
OrderedJson to_json(const UploadProgress& progress);

// The file "upload_state.json" of an open resumable upload.
struct UploadState {
  std::string upload_id;
  std::string api_url;
  // The track list the session was opened for (name -> bytes); empty in files of older
  // versions, which named none.
  std::map<std::string, std::uint64_t> sizes;
};

// Compact {"upload_id":…,"api_url":…[,"sizes":{…}]}.
std::string to_text(const UploadState& state);
// Both keys must be strings, a key given twice is an error, other keys are ignored.
std::expected<UploadState, std::string> parse_upload_state(std::string_view text);

// What kind of failure ended an upload, for the callers' decisions; the message is what they
// show and log, unchanged.
enum class ErrorKind {
  Transport,        // no answer: no connection, a reset, a stall, a time-out
  Status,           // an answer with a status the step does not accept (`status` holds it)
  UnknownSession,   // the server does not know the upload session (404 or 410)
  Unsupported,      // the server does not offer the resumable protocol
  Answer,           // an answer that cannot be read
  Input,            // the recording's files or the credentials
  Busy,             // the folder is being uploaded already
  AlreadyUploaded,  // the folder carries "uploaded.json"
  Discarded,        // the user threw the recording away (its folder carries "discarded")
};

struct Error {
  ErrorKind kind = ErrorKind::Input;
  std::string message;
  long status = 0;  // the server's status for Status and UnknownSession
};

// An error for a status answer: UnknownSession for 404 and 410, Status otherwise.
Error session_status_error(long status, std::string message);

// One track to upload ("audio", "mic", "sys" or "mic_ref").
struct Spur {
  std::filesystem::path path;
  std::string name;
  std::uint64_t size = 0;
};

}  // namespace upload
