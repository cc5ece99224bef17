// Embedded web export: the table is generated at build time (Brotli, identical files once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
  std::string_view key;                      // "/recording/index.html"
  std::span<const std::uint8_t> compressed;  // Brotli stream
  std::size_t size;                          // decompressed size
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  bool contains(std::string_view key) const;
  // Decompressed bytes of one key, or none.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;  // sorted by key
};

struct ServedAsset {
  std::string key;  // the key that was found
  std::string content_type;
  std::vector<std::uint8_t> bytes;
  // The Content-Security-Policy the page runs under; empty for anything that is no page.
  std::string content_security_policy;
};

// The export's policy file: {"page": policy, "frames": {key: policy}}.
inline constexpr std::string_view kContentPolicyKey = "/content-security-policy.json";
// What a page runs under when the export holds no readable policy file: its own files only.
inline constexpr std::string_view kFallbackContentPolicy =
    "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

// The policy of the page under `key`: the frame's own when the policy file names the key, else
// the pages' policy, else the fallback.
std::string content_security_policy(const AssetTable& table, std::string_view key);

// Maps a requested path (without query) to an asset: trailing "/" removed, percent escapes
// decoded, then key, key + ".html", key + "/index.html", and "/index.html" as the fallback.
// A page (text/html) carries its Content-Security-Policy.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);
std::string content_type_for(std::string_view key);
std::string percent_decode(std::string_view text);

// The table compiled into the program (generated source).
const AssetTable& embedded_assets();

}  // namespace shell
