/*
 * Turns upload records into JSON and back. The strict readers check the shape first, pull string
 * members through one shared helper and hand back the first failure as text, so a caller gets
 * either a whole record or an error. The lenient reader for accepted answers tries the strict one
 * first and falls back to whatever members are readable. The writers use ordered JSON where key
 * order matters. No state is kept between calls.
 */
#include "upload/types.hpp"

#include <initializer_list>
#include <utility>

#include "core/strict_json.hpp"

namespace upload {

namespace {

// Expects obj to be an object: on any other JSON type find answers end(), and the failure would
// read as a missing key. The callers therefore test is_object first.
std::expected<std::string, std::string> string_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected(strict_json::missing_field(key));
  return strict_json::want_string(*it, key);
}

// Reads the named string members into their targets; the first failure is the error.
std::expected<void, std::string> read_strings(
    const Json& obj, std::initializer_list<std::pair<const char*, std::string*>> members) {
  // List order decides which key an error names: for {} the request reader reports "apiUrl".
  // Targets before the failing key are already overwritten, so the callers drop the whole record
  // on error.
  for (auto [key, target] : members) {
    auto v = string_member(obj, key);
    if (!v) return std::unexpected(v.error());
    *target = std::move(*v);
  }
  return {};
}

}  // namespace

std::expected<UploadRequest, std::string> parse_upload_request(const Json& value) {
  UploadRequest r;
  if (value.is_array()) {
    // The positional form has no optional places: two or four elements are refused, with the count
    // in the message.
    if (value.size() != 3) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected 3 elements (apiUrl, apiKey, userId)");
    }
    // Types are checked before the get calls below, because get<std::string> throws on a
    // non-string and this function reports failures by value.
    for (const auto& v : value) {
      if (!v.is_string()) return std::unexpected(std::string("invalid type: expected a string"));
    }
    r.api_url = value[0].get<std::string>();
    r.api_key = value[1].get<std::string>();
    r.user_id = value[2].get<std::string>();
    return r;
  }
  if (!value.is_object()) {
    return std::unexpected(
        std::string("invalid type: expected an object {apiUrl, apiKey, userId}"));
  }
  auto ok =
      read_strings(value, {{"apiUrl", &r.api_url}, {"apiKey", &r.api_key}, {"userId", &r.user_id}});
  if (!ok) return std::unexpected(ok.error());
  return r;
}

std::expected<UploadRequest, std::string> parse_upload_request_text(std::string_view text) {
  auto v = strict_json::parse(text);
  if (!v) return std::unexpected(v.error());
  return parse_upload_request(*v);
}

// Writes the object form that parse_upload_request reads. The result holds the bearer key in plain
// text, so it must stay out of the log like the request itself.
Json to_json(const UploadRequest& request) {
  return Json{
      {"apiUrl", request.api_url}, {"apiKey", request.api_key}, {"userId", request.user_id}};
}

std::expected<UploadResponse, std::string> upload_response_from_json(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(std::string("invalid type: expected an object"));
  }
  UploadResponse r;
  auto ok = read_strings(value, {{"transcript", &r.transcript},
                                 {"markdown_path", &r.markdown_path},
                                 {"audio_path", &r.audio_path}});
  if (!ok) return std::unexpected(ok.error());
  // The flag is optional: when absent it stays false. When present it must be a real boolean, so
  // null or "true" fails the whole answer.
  if (auto it = value.find("ingest_triggered"); it != value.end()) {
    if (!it->is_boolean()) {
      return std::unexpected(strict_json::invalid_type("ingest_triggered", "a boolean"));
    }
    r.ingest_triggered = it->get<bool>();
  }
  return r;
}

std::expected<UploadResponse, std::string> parse_upload_response(std::string_view body) {
  Json value;
  try {
    // The parser throws on malformed or empty text; the catch turns that into the error value, so
    // callers need no handler for a bad body.
    value = Json::parse(body.begin(), body.end());
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return upload_response_from_json(value);
}

// Has no error result, because the server has already taken the upload: an unreadable body must
// not turn into a failed upload. Members that cannot be read keep their defaults.
UploadResponse accepted_response(std::string_view body,
                                 const std::function<void(const std::string&)>& unreadable) {
  auto full = parse_upload_response(body);
  if (full) return *full;
  if (unreadable) unreadable(full.error());
  UploadResponse r;
  // With exceptions off, broken text gives a discarded value. That is not an object, so the check
  // below returns the empty response.
  Json value = Json::parse(body.begin(), body.end(), nullptr, false);
  if (!value.is_object()) return r;
  for (auto [key, field] :
       {std::pair{"transcript", &r.transcript}, std::pair{"markdown_path", &r.markdown_path},
        std::pair{"audio_path", &r.audio_path}}) {
    // Each member stands alone here. For {"transcript":"hi","audio_path":5} the strict reader
    // stops at the missing markdown_path, yet "hi" is kept and both paths stay empty.
    if (auto it = value.find(key); it != value.end() && it->is_string())
      *field = it->get<std::string>();
  }
  if (auto it = value.find("ingest_triggered"); it != value.end() && it->is_boolean())
    r.ingest_triggered = it->get<bool>();
  return r;
}

OrderedJson stop_result_json(const UploadResponse& response) {
  // Ordered JSON keeps insertion order, so the assignments below fix the output order; plain Json
  // would sort the keys and put audio_path first.
  OrderedJson j;
  j["markdown_path"] = response.markdown_path;
  j["audio_path"] = response.audio_path;
  j["transcript"] = response.transcript;
  j["ingest_triggered"] = response.ingest_triggered;
  return j;
}

OrderedJson to_json(const UploadProgress& progress) {
  OrderedJson j;
  j["bytes"] = progress.bytes;
  j["total"] = progress.total;
  j["pct"] = progress.pct;
  // The key is present even without a path, then as null, whereas resumed_from is left out
  // entirely. A resumed_from of 0 is still written, since the test is for presence, not value.
  j["session_path"] = progress.session_path ? OrderedJson(*progress.session_path) : OrderedJson();
  if (progress.resumed_from) j["resumed_from"] = *progress.resumed_from;
  return j;
}

std::string to_text(const UploadState& state) {
  OrderedJson j;
  j["upload_id"] = state.upload_id;
  j["api_url"] = state.api_url;
  if (!state.sizes.empty()) j["sizes"] = state.sizes;
  // dump throws when a string is not valid UTF-8; upload_state_schreiben catches that.
  return j.dump();
}

std::expected<UploadState, std::string> parse_upload_state(std::string_view text) {
  auto v = strict_json::parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  UploadState state;
  auto ok = read_strings(*v, {{"upload_id", &state.upload_id}, {"api_url", &state.api_url}});
  if (!ok) return std::unexpected(ok.error());
  // A state without "sizes" is valid and leaves the map empty, matching to_text, which omits an
  // empty map.
  if (auto it = v->find("sizes"); it != v->end()) {
    if (!it->is_object()) return std::unexpected(strict_json::invalid_type("sizes", "an object"));
    for (const auto& [name, size] : it->items()) {
      // Negative numbers, fractions and strings are refused; 0 passes. One bad entry rejects the
      // whole state.
      if (!size.is_number_unsigned())
        return std::unexpected(strict_json::invalid_type("sizes", "byte counts"));
      state.sizes[name] = size.get<std::uint64_t>();
    }
  }
  return state;
}

Error session_status_error(long status, std::string message) {
  // The status is stored for both kinds: 410 gives UnknownSession with 410, 500 gives Status with
  // 500.
  ErrorKind kind = status == 404 || status == 410 ? ErrorKind::UnknownSession : ErrorKind::Status;
  return Error{kind, std::move(message), status};
}

}  // namespace upload
