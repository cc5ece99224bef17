// The Linux services of the shell that need no display: launch at login (XDG autostart entry)
// and self-update (manifest + minisign). Those of the desktop are in shell/gtk/services.hpp.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "shell/app_context.hpp"
#include "shell/services.hpp"

namespace shell {

// What the launch-at-login entry says besides its command.
struct AutostartEntry {
  std::string name;     // "Marlix"
  std::string comment;  // the program's description
  std::string icon;     // an icon name of the theme (the application identifier)
};

// "<config home>/autostart/<identifier>.desktop" starting `program` with "--autostart".
class XdgAutostart : public Autostart {
 public:
  XdgAutostart(std::filesystem::path entry, std::filesystem::path program, AutostartEntry text);
  // The entry below $XDG_CONFIG_HOME (or ~/.config) and the running program's path.
  static std::shared_ptr<XdgAutostart> for_identifier(const std::string& identifier,
                                                      AutostartEntry text);

  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  // The program lies in a CMake build folder (a CMakeCache.txt beside it or in a folder above).
  std::optional<std::string> not_installed() const override;
  const std::filesystem::path& entry() const { return entry_; }
  std::string entry_text() const;

 private:
  std::filesystem::path entry_, program_;
  AutostartEntry text_;
};

// One argument of the Exec key of a desktop entry, quoted and escaped as the file is written.
std::string desktop_exec_quote(const std::string& arg);

// Minisign signatures (Ed25519; "Ed" over the file, "ED" over its BLAKE2b-512 hash).
// `pubkey_b64` is the Base64 text of a minisign public-key file, `signature_b64` the Base64
// text of a .minisig file. Answers the error when the signature does not hold.
// Checks a minisign signature of `data`; answers the signed trusted comment.
std::expected<std::string, std::string> minisign_verify(std::string_view data,
                                                        const std::string& pubkey_b64,
                                                        const std::string& signature_b64);

// The version a trusted comment signs: its field "version:<v>", else the version in the
// signed file name "<name>_<version>_<rest>". Only valid versions count.
std::optional<std::string> signed_version(std::string_view trusted_comment);
// 1 to 64 characters of [0-9A-Za-z.+-], beginning with a digit (or "v" and a digit): a
// version that is also safe as a folder name.
bool valid_version(std::string_view version);

inline constexpr std::size_t kMaxManifestBytes = 1 << 20;    // 1 MiB
inline constexpr std::size_t kMaxArchiveBytes = 512u << 20;  // 512 MiB

// Compares "1.2.3" style versions (a leading "v" and a pre-release part are allowed).
int compare_versions(const std::string& a, const std::string& b);

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::string target = "linux-x86_64";  // key in the manifest's "platforms"
  long timeout_seconds = 60;
  std::size_t max_archive_bytes = kMaxArchiveBytes;  // a longer download is broken off
  // Certificates trusted in place of the system's (the tests' own); empty: the system's. No
  // setting or variable fills it.
  std::filesystem::path ca_file;
  // The running program's file (empty: /proc/self/exe); the tests name one of their own.
  std::filesystem::path program;
};

// What the user is told where the program cannot replace itself.
inline constexpr const char* kUpdateByPackage =
    "Marlix ist als Paket installiert und ersetzt sich nicht selbst: Installiere die neue Version "
    "über die Paketverwaltung deines Systems.";
inline constexpr const char* kUpdateByDownload =
    "Marlix kann sich hier nicht selbst ersetzen: Lade die neue Version von der Download-Seite und "
    "starte sie an Stelle dieser.";

// GET the manifest, compare, download, verify, install: the running AppImage is replaced. Where
// the program is no AppImage it may write over (a package, a read-only folder), an update is
// reported with the way to get it and nothing is downloaded.
class ManifestUpdater : public Updater {
 public:
  explicit ManifestUpdater(UpdaterSettings s) : s_(std::move(s)) {}
  bool configured() const override { return !s_.endpoints.empty(); }
  std::optional<std::string> manual_update() const override;
  std::expected<std::optional<UpdateInfo>, std::string> check() override;
  std::expected<void, std::string> download_and_install(
      const UpdateInfo& info, std::function<void(std::uint64_t, std::uint64_t)> progress) override;

  // Reads a manifest text (for tests): none when not newer than the current version.
  std::expected<std::optional<UpdateInfo>, std::string> parse_manifest(
      const std::string& text) const;

 private:
  UpdaterSettings s_;
};

}  // namespace shell
