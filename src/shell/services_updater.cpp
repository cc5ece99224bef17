/*
 * Updates the program in two steps tied together by UpdateInfo: check() fetches a manifest and
 * reports a newer version, and download_and_install() loads the archive, verifies it and puts it
 * in place of the running AppImage. The manifest is treated as a hint only; what decides is the
 * minisign signature and the version named in its signed comment. The archive stays in memory
 * until all checks have passed, so a refused update leaves nothing on disk. Failures come back as
 * German texts, not as exceptions of this code.
 */
#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "shell/services_linux.hpp"

namespace shell {

namespace {

constexpr const char* kLog = "app_lib::shell::updater";

std::optional<std::string> base64_decode(std::string_view text) {
  // May be called repeatedly: libsodium answers 1 when it is already initialised, and only a
  // negative value is a failure.
  if (sodium_init() < 0) return std::nullopt;
  // Decoded data is never longer than its Base64 text, so this size is enough; the real length is
  // set afterwards.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  // Blanks and line breaks are skipped, so a trailing newline does no harm. With no end pointer
  // given, other leftover characters make the call fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Dropping "\r" and empty lines keeps the fixed line positions that minisign_verify() relies on,
// even with Windows line ends or blank lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string pk;      // 32 bytes
};

std::expected<PublicKey, std::string> read_public_key(const std::string& b64) {
  auto decoded = base64_decode(b64);
  if (!decoded) return std::unexpected("Der Update-Schlüssel ist kein Base64");
  std::string raw;
  // Two forms are accepted: the 42 key bytes encoded directly, or a whole key file encoded once
  // more, whose key line is then Base64 inside Base64.
  if (decoded->size() == 42 && decoded->starts_with("Ed")) {
    raw = *decoded;
  } else {
    for (const auto& line : lines_of(*decoded)) {
      if (line.starts_with("untrusted comment:")) continue;
      auto k = base64_decode(line);
      if (k) raw = *k;
      // Only the first line that is not the comment counts; if it does not decode, raw stays empty
      // and the size check refuses it.
      break;
    }
  }
  if (raw.size() != 42 || !raw.starts_with("Ed"))
    return std::unexpected("Der Update-Schlüssel ist ungültig");
  // The 42 bytes are "Ed" (2), the key id (8) and the key (32).
  return PublicKey{raw.substr(2, 8), raw.substr(10, 32)};
}

// libsodium reads exactly 64 bytes of sig and 32 of pk without knowing their lengths, so callers
// must have checked the sizes before.
bool ed25519_ok(std::string_view sig, std::string_view msg, const std::string& pk) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                     reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                                     reinterpret_cast<const unsigned char*>(pk.data())) == 0;
}

struct Body {
  std::string text;
  std::size_t limit;
  // Tells our own stop at the limit from other write errors, since curl reports the same code for
  // both.
  bool too_big = false;
};

size_t collect(char* p, size_t size, size_t n, void* user) {
  auto* b = static_cast<Body*>(user);
  // A body of exactly `limit` bytes still passes. The check comes before the append, so the text
  // never grows past the limit.
  if (b->text.size() + size * n > b->limit) {
    b->too_big = true;
    return 0;  // ends the transfer
  }
  b->text.append(p, size * n);
  return size * n;
}

struct Progress {
  std::function<void(std::uint64_t, std::uint64_t)> fn;
  // Starts at -1 so that the first report, with 0 bytes, gets through.
  curl_off_t last = -1;
};

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* p = static_cast<Progress*>(user);
  // curl calls this often even when nothing has arrived; only a changed count is passed on. The
  // total is 0 while the length is unknown.
  if (p->fn && now != p->last) {
    p->last = now;
    p->fn(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
  }
  // Any other value would make curl abort the transfer.
  return 0;
}

// At most `limit` bytes; a redirect never leaves https for http. `ca_file`: see UpdaterSettings.
std::expected<std::string, std::string> http_get(const std::string& url, long timeout,
                                                 Progress* progress, std::size_t limit,
                                                 const std::filesystem::path& ca_file) {
  CURL* c = curl_easy_init();
  if (!c) return std::unexpected("Der HTTP-Client konnte nicht gestartet werden");
  Body body{.text = {}, .limit = limit};
  const bool https = url.starts_with("https://");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from its other schemes, such as file or ftp.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "https,http");
  // Stops early when the server announces a length above the limit; collect() catches answers that
  // announce none or send more.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  // Covers the whole transfer, not just a pause in it, so a large archive needs a long value.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (progress) {
    // curl calls no progress function unless this is switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, progress);
  }
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  // Comes before the general error check, where a stop by collect() would appear as a mere write
  // error.
  if (body.too_big || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(fmt::format("GET {}: Die Antwort ist größer als {} Bytes", url, limit));
  if (https && rc == CURLE_UNSUPPORTED_PROTOCOL)
    return std::unexpected(
        fmt::format("GET {}: Eine Weiterleitung weg von https wird abgelehnt", url));
  if (rc != CURLE_OK)
    return std::unexpected(fmt::format("GET {}: {}", url, curl_easy_strerror(rc)));
  // For curl a 404 is a successful transfer, so the status needs its own check.
  if (status < 200 || status > 299)
    return std::unexpected(fmt::format("GET {}: Status {}", url, status));
  return std::move(body.text);
}

// Leaves out '/' and also '_', which separates the version from the rest of a signed file name.
bool safe_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '+' || c == '-';
}

}  // namespace

std::expected<std::string, std::string> minisign_verify(std::string_view data,
                                                        const std::string& pubkey_b64,
                                                        const std::string& signature_b64) {
  if (sodium_init() < 0)
    return std::unexpected("Die Kryptobibliothek konnte nicht gestartet werden");
  auto key = read_public_key(pubkey_b64);
  if (!key) return std::unexpected(key.error());
  auto sig_file = base64_decode(signature_b64);
  if (!sig_file) return std::unexpected("Die Update-Signatur ist kein Base64");
  auto lines = lines_of(*sig_file);
  // The four lines are a free comment, the signature, the trusted comment and the global signature
  // over the two before it.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return std::unexpected("Die Update-Signatur ist fehlerhaft");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are the algorithm (2), the key id (8) and the signature (64). The exact sizes are
  // what makes the substr() calls and ed25519_ok() below valid.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return std::unexpected("Die Update-Signatur ist fehlerhaft");
  std::string alg = sig->substr(0, 2), key_id = sig->substr(2, 8), ed = sig->substr(10, 64);
  // Proves nothing by itself, but gives a clearer message than a failed signature when the wrong
  // key was used.
  if (key_id != key->key_id)
    return std::unexpected("Das Update wurde mit einem anderen Schlüssel signiert");
  bool ok;
  if (alg == "Ed") {
    ok = ed25519_ok(ed, data, key->pk);
  } else if (alg == "ED") {
    // The maximum is 64 bytes, which gives the BLAKE2b-512 hash that "ED" signs in place of the
    // file.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    ok = ed25519_ok(ed, std::string_view(reinterpret_cast<char*>(hash), sizeof hash), key->pk);
  } else {
    return std::unexpected("Die Update-Signatur verwendet ein unbekanntes Verfahren");
  }
  if (!ok) return std::unexpected("Die Update-Signatur passt nicht");
  std::string trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  // The global signature covers the file's signature together with the comment, so a comment taken
  // from another release does not fit here. Only after this may the comment be relied on, as
  // signed_version() does.
  if (!ed25519_ok(*global, ed + trusted, key->pk))
    return std::unexpected("Der signierte Kommentar der Update-Signatur passt nicht");
  return trusted;
}

bool valid_version(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  std::string_view digits = (v[0] == 'v' || v[0] == 'V') ? v.substr(1) : v;
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return false;
  for (char c : v)
    if (!safe_name_char(c)) return false;
  return true;
}

std::optional<std::string> signed_version(std::string_view trusted) {
  std::optional<std::string> from_file;
  std::size_t pos = 0;
  // pos may equal the size after a trailing separator; that last field is simply empty.
  while (pos <= trusted.size()) {
    auto end = trusted.find_first_of("\t ", pos);
    auto field =
        trusted.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (field.starts_with("version:")) {
      auto v = field.substr(8);
      // A "version:" field decides at once, wherever it stands. If its value is invalid the answer
      // is none, without falling back to the file name.
      return valid_version(v) ? std::optional<std::string>(v) : std::nullopt;
    }
    if (field.starts_with("file:")) {
      auto name = field.substr(5);
      // In "Marlix_1.4.0_amd64.AppImage" the underscores are at 6 and 12, which gives "1.4.0". The
      // result is only remembered, because a "version:" field may still follow.
      if (auto a = name.find('_'); a != std::string_view::npos) {
        auto b = name.find('_', a + 1);
        if (b != std::string_view::npos && valid_version(name.substr(a + 1, b - a - 1)))
          from_file = std::string(name.substr(a + 1, b - a - 1));
      }
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return from_file;
}

int compare_versions(const std::string& a, const std::string& b) {
  // "v1.10.0-rc.1+b5" becomes the numbers 1, 10, 0 and the pre-release "rc.1"; the build part
  // after '+' has no say in the order. "1.2" is filled up to 1, 2, 0 and so equals "1.2.0".
  auto split = [](std::string v) {
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
    std::string pre;
    if (auto dash = v.find_first_of("-+"); dash != std::string::npos) {
      if (v[dash] == '-') pre = v.substr(dash + 1);
      v = v.substr(0, dash);
      if (auto plus = pre.find('+'); plus != std::string::npos) pre = pre.substr(0, plus);
    }
    std::vector<long> nums;
    std::istringstream in(v);
    std::string part;
    while (std::getline(in, part, '.')) nums.push_back(std::strtol(part.c_str(), nullptr, 10));
    while (nums.size() < 3) nums.push_back(0);
    return std::pair{nums, pre};
  };
  auto [na, pa] = split(a);
  auto [nb, pb] = split(b);
  // Compares as numbers, so 1.10.0 is newer than 1.9.3, which a text comparison would reverse.
  for (std::size_t i = 0; i < std::max(na.size(), nb.size()); ++i) {
    long x = i < na.size() ? na[i] : 0, y = i < nb.size() ? nb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (pa == pb) return 0;
  if (pa.empty()) return 1;  // a release is newer than its pre-releases
  if (pb.empty()) return -1;
  // Two pre-releases of the same version are ordered as plain text: "beta" comes before "rc".
  return pa < pb ? -1 : 1;
}

std::expected<std::optional<UpdateInfo>, std::string> ManifestUpdater::parse_manifest(
    const std::string& text) const {
  // The last argument turns exceptions off; broken text gives a discarded value, which the next
  // line tests.
  Json m = Json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object() || !m.contains("version") || !m["version"].is_string())
    return std::unexpected("Das Update-Manifest ist ungültig");
  UpdateInfo u;
  u.version = m["version"].get<std::string>();
  if (!valid_version(u.version))
    return std::unexpected("Das Update-Manifest nennt eine ungültige Version");
  // Comes before the platform and archive checks, so a manifest for the current version is no
  // error even when it lacks them.
  if (compare_versions(u.version, s_.current_version) <= 0) return std::nullopt;
  auto text_of = [](const Json& j, const char* k) {
    // A field of the wrong type counts as missing instead of throwing.
    return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string();
  };
  u.notes = text_of(m, "notes");
  u.date = text_of(m, "pub_date");
  // Without a "platforms" object the address and the signature are read from the top level; with
  // one, the entry for our target must exist.
  const Json* target = &m;
  if (m.contains("platforms") && m["platforms"].is_object()) {
    if (!m["platforms"].contains(s_.target))
      return std::unexpected("Das Update-Manifest hat keinen Eintrag für " + s_.target);
    target = &m["platforms"][s_.target];
  }
  u.url = text_of(*target, "url");
  u.signature = text_of(*target, "signature");
  if (u.url.empty() || u.signature.empty())
    return std::unexpected("Das Update-Manifest nennt kein Archiv oder keine Signatur");
  return u;
}

std::expected<std::optional<UpdateInfo>, std::string> ManifestUpdater::check() {
  if (s_.endpoints.empty()) return std::unexpected("Dieser Build hat keine Update-Quelle");
  std::string last_error;
  for (const auto& endpoint : s_.endpoints) {
    auto body = http_get(endpoint, s_.timeout_seconds, nullptr, kMaxManifestBytes, s_.ca_file);
    if (!body) {
      last_error = body.error();
      continue;
    }
    // The first endpoint that answers decides, even when its manifest is invalid. Only a failed
    // request moves on to the next, and the last failure is what the caller sees.
    return parse_manifest(*body);
  }
  return std::unexpected(last_error);
}

std::optional<std::string> ManifestUpdater::manual_update() const {
  // An AppImage replaces itself when it may write over its file and into its folder.
  const char* appimage = std::getenv("APPIMAGE");
  std::error_code ec;
  if (appimage && *appimage && std::filesystem::path(appimage).is_absolute() &&
      std::filesystem::is_regular_file(appimage, ec)) {
    const auto dir = std::filesystem::path(appimage).parent_path();
    // The folder must be writable too: the new file is created beside the old one, and a rename
    // changes the folder, not the file.
    if (::access(appimage, W_OK) == 0 && ::access(dir.c_str(), W_OK) == 0) return std::nullopt;
    return std::string(kUpdateByDownload);
  }
  // Not an AppImage: a program from a system folder came with a package.
  auto program =
      s_.program.empty() ? std::filesystem::read_symlink("/proc/self/exe", ec) : s_.program;
  // Empty when the link could not be read, which leads to the download text at the end.
  const std::string where = program.string();
  if (where.starts_with("/usr/") || where.starts_with("/opt/"))
    return std::string(kUpdateByPackage);
  return std::string(kUpdateByDownload);
}

std::expected<void, std::string> ManifestUpdater::download_and_install(
    const UpdateInfo& info, std::function<void(std::uint64_t, std::uint64_t)> progress) {
  if (s_.pubkey.empty()) return std::unexpected("Dieser Build hat keinen Update-Schlüssel");
  // Never a download the program cannot put in its own place.
  if (auto manual = manual_update()) return std::unexpected(*manual);
  Progress p{std::move(progress)};
  // Half an hour in place of the configured timeout, which is meant for the small manifest. p can
  // live on the stack because the call returns only when the transfer is over.
  auto archive = http_get(info.url, 30 * 60, &p, s_.max_archive_bytes, s_.ca_file);
  if (!archive) return std::unexpected(archive.error());
  // Checks the same bytes in memory that are written out below, so nothing can change between the
  // check and the installation.
  auto trusted = minisign_verify(*archive, s_.pubkey, info.signature);
  if (!trusted) {
    MLOG_WARN(kLog, "update {} refused: {}", info.version, trusted.error());
    return std::unexpected(trusted.error());
  }
  // The manifest is not signed: the version that counts is the one the signature names.
  auto version = signed_version(*trusted);
  // A manifest that announces 2.0.0 but points to a properly signed 1.4.0 fails the second test.
  // The third compares with the running version again, because info comes from the caller and need
  // not have gone through parse_manifest().
  std::string refusal;
  if (!version)
    refusal = "Die Update-Signatur nennt keine Version";
  else if (*version != info.version)
    refusal = "Die Update-Signatur gilt für Version " + *version + ", nicht für " + info.version;
  else if (compare_versions(*version, s_.current_version) <= 0)
    refusal = "Das signierte Update " + *version + " ist nicht neuer als " + s_.current_version;
  if (!refusal.empty()) {
    MLOG_WARN(kLog, "update refused: {}", refusal);
    return std::unexpected(refusal);
  }
  std::error_code ec;
  // manual_update() answered none: the running AppImage is the file to replace.
  const std::filesystem::path target = std::getenv("APPIMAGE");
  // Lies in the target's folder and thus on the same file system, as an atomic rename requires.
  auto tmp = target;
  tmp += ".part";
  {
    // The block closes the file before its mode is changed and it is moved into place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(archive->data(), static_cast<std::streamsize>(archive->size()));
    if (!out) return std::unexpected("Schreiben von " + tmp.string() + " fehlgeschlagen");
  }
  ::chmod(tmp.c_str(), 0755);
  // Swaps the name in one step, so the target is either the old file or the complete new one. The
  // running process keeps the old file open; the new version runs from the next start.
  std::filesystem::rename(tmp, target, ec);
  if (ec)
    return std::unexpected("Installieren von " + target.string() +
                           " fehlgeschlagen: " + ec.message());
  MLOG_INFO(kLog, "update {} installed: {}", info.version, target.string());
  return {};
}

}  // namespace shell
