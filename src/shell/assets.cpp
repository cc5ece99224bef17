/*
 * Turns a requested page path into decompressed bytes, a content type and, for HTML, a
 * Content-Security-Policy. serve_asset drives the rest: it normalises the path, tries a few
 * candidate keys in the table, unpacks the first one present and labels it by its extension. The
 * policy is itself an entry of the same table, so it is unpacked and parsed again for each HTML
 * page served. Nothing is cached and the table is only read.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace shell {

namespace {

// Binary search, so the entries must be in ascending byte order of key; in an unsorted table, keys
// that exist could be missed.
const AssetEntry* find(std::span<const AssetEntry> entries, std::string_view key) {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the wanted one, which may be a different, larger
  // key.
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool AssetTable::contains(std::string_view key) const { return find(entries_, key) != nullptr; }

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(entries_, key);
  if (!e) return std::nullopt;
  std::vector<std::uint8_t> out(e->size);
  // In and out value: the decoder reads it as the buffer's capacity and leaves the number of bytes
  // written, so a stream shorter than the recorded size is caught below.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(e->compressed.size(), e->compressed.data(), &size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != e->size)
    return std::nullopt;
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A malformed or cut-off escape is kept as it stands: "%zz" and a final "%4" pass through
    // unchanged. Decoding is a single pass, so "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".otf", "font/otf"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".xml", "application/xml"},
      {".pdf", "application/pdf"},
  }};
  auto slash = key.rfind('/');
  // Looks for the dot in the last segment only, so "/v1.2/readme" has no extension.
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : types)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::string content_security_policy(const AssetTable& table, std::string_view key) {
  auto bytes = table.get(kContentPolicyKey);
  if (!bytes) return std::string(kFallbackContentPolicy);
  auto policy =
      nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, broken JSON yields a discarded value, which is no object and so ends here
  // too.
  if (!policy.is_object()) return std::string(kFallbackContentPolicy);
  auto frames = policy.find("frames");
  if (frames != policy.end() && frames->is_object()) {
    auto own = frames->find(std::string(key));
    if (own != frames->end() && own->is_string()) return own->get<std::string>();
  }
  auto page = policy.find("page");
  if (page != policy.end() && page->is_string()) return page->get<std::string>();
  return std::string(kFallbackContentPolicy);
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
  // The query and fragment play no role.
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoded after the cut above, so an escaped "%3F" stays part of the key instead of starting a
  // query.
  std::string key = percent_decode(path);
  if (!key.empty() && key.front() != '/') key.insert(key.begin(), '/');
  if (key.empty()) key = "/index.html";
  // "/recording/" becomes "/recording", then tries "/recording.html" and "/recording/index.html";
  // an unknown path ends at the start page.
  for (std::string candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (!table.contains(candidate)) continue;
    auto bytes = table.get(candidate);
    if (!bytes) return std::nullopt;  // a damaged entry is not replaced by another page
    std::string type = content_type_for(candidate);
    std::string policy =
        type == "text/html" ? content_security_policy(table, candidate) : std::string();
    return ServedAsset{candidate, std::move(type), std::move(*bytes), std::move(policy)};
  }
  return std::nullopt;
}

}  // namespace shell
