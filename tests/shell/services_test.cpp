/*
 * Tests signature checking, updating and autostart against loopback servers, real files and GIO's
 * launcher. Signer makes keys and signatures in memory; the updater tests give its public key to
 * ManifestUpdater, serve a manifest and an archive from server threads, then check the result, the
 * error text and the AppImage on disk. Handlers read a test's locals by reference, so changing a
 * local between calls changes what the next request gets. APPIMAGE belongs to the whole process,
 * so the tests that set it clear it at their end and must not run at the same time in one process.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/services_linux.hpp"
#include "support/certificate.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

using namespace shell;
namespace fs = std::filesystem;

namespace {

// sodium_base64_ENCODED_LEN counts the closing NUL that sodium_bin2base64 writes, so the buffer is
// one longer than the text and is cut back afterwards. Three raw bytes give a buffer of 5 and a
// string of 4.
std::string b64(std::string_view raw) {
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A minisign key pair and signatures made the way the minisign tool makes them.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // Eight bytes, none of them zero, so building the string from a literal keeps them all. They sit
  // between the two-letter algorithm tag and the key or signature.
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  Signer() {
    // sodium_init returns 1 when the library is already initialised, so a second Signer in the
    // same process passes too; only -1 is a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // The inner base64 holds 2 + 8 + 32 = 42 bytes: tag, key id and public key. The two-line text
  // around it is encoded once more, so a reader has to decode twice.
  std::string pubkey_setting() const {
    std::string raw = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return b64("untrusted comment: minisign public key 0102030405060708\n" + b64(raw) + "\n");
  }
  std::string sign_raw(std::string_view msg) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()),
                         msg.size(), sk);
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
  // Builds the four-line signature text and encodes it as a whole. With `prehashed` the 64-byte
  // BLAKE2b hash of the data is signed and the tag is "ED"; otherwise the data itself is signed
  // and the tag is "Ed". An empty `id` stands for the signer's own key id.
  std::string signature(std::string_view data, bool prehashed,
                        std::string trusted = "timestamp:1\tfile:marlix.tar.gz",
                        std::string id = {}) const {
    std::string ed;
    if (prehashed) {
      unsigned char h[crypto_generichash_BYTES_MAX];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      ed = sign_raw(std::string_view(reinterpret_cast<char*>(h), sizeof h));
    } else {
      ed = sign_raw(data);
    }
    std::string line = std::string(prehashed ? "ED" : "Ed") + (id.empty() ? key_id : id) + ed;
    // The second signature covers the 64 raw bytes of the first followed by the comment text
    // without its "trusted comment: " label. This ties the comment to this one signature. The key
    // id is covered by neither, so a signature with a foreign id is still correct mathematically.
    std::string global = sign_raw(ed + trusted);
    return b64("untrusted comment: signature from minisign secret key\n" + b64(line) +
               "\ntrusted comment: " + trusted + "\n" + b64(global) + "\n");
  }
};

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

}  // namespace

TEST(Minisign, AcceptsBothFormsAndRefusesEveryChange) {
  Signer s;
  const std::string data = "archive bytes";
  EXPECT_TRUE(minisign_verify(data, s.pubkey_setting(), s.signature(data, false)));
  EXPECT_TRUE(minisign_verify(data, s.pubkey_setting(), s.signature(data, true)));

  Signer other;
  struct Case {
    const char* what;
    std::string data, pubkey, sig;
  };
  std::string sig = s.signature(data, true);
  std::string mangled = sig;
  // The choice between 'A' and 'B' makes sure the character really changes and stays valid base64.
  // Character 10 encodes part of the opening words "untrusted comment", so this case alters the
  // header line and leaves the signature bytes whole.
  mangled[10] = mangled[10] == 'A' ? 'B' : 'A';
  // Each case departs from an accepted triple in one place, so a wrong acceptance points to one
  // check. For the foreign key id both signatures are made with the right secret key, which leaves
  // the id comparison as the reason to refuse.
  const Case bad[] = {
      {"changed data", "archive bytes!", s.pubkey_setting(), sig},
      {"another key", data, other.pubkey_setting(), sig},
      {"another key id", data, s.pubkey_setting(), s.signature(data, true, "t", "zzzzzzzz")},
      {"mangled signature", data, s.pubkey_setting(), mangled},
      {"not base64", data, s.pubkey_setting(), "%%%"},
      {"empty key", data, "", sig},
  };
  for (const auto& c : bad) EXPECT_FALSE(minisign_verify(c.data, c.pubkey, c.sig)) << c.what;

  // A trusted comment changed after signing.
  auto text = *[&] {
    // Decoded data is never longer than its base64 text, so this size is enough; `len` then gives
    // the true length.
    std::string raw(sig.size(), '\0');
    std::size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), sig.data(),
                      sig.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    raw.resize(len);
    return std::optional<std::string>(raw);
  }();
  auto pos = text.find("timestamp:1");
  // The replacement has the same length and touches only the comment, so the signature over the
  // data still holds and the refusal must come from the second signature.
  text.replace(pos, 11, "timestamp:2");
  EXPECT_FALSE(minisign_verify(data, s.pubkey_setting(), b64(text)));
}

TEST(Versions, Compare) {
  // Parts compare as numbers: 10 is above 9, although "10" sorts before "9" as text. A leading "v"
  // is ignored, a missing part counts as zero, and a pre-release is below its release. The results
  // are exactly -1, 0 or 1, as they are compared for equality.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"0.2.9", "0.2.9", 0},
      {"0.2.10", "0.2.9", 1},
      {"v0.3.0", "0.2.9", 1},
      {"1.0.0-beta", "1.0.0", -1},
      {"1.0", "1.0.0", 0},
      {"0.2.9", "1.0.0", -1},
      {"1.0.0-beta.2", "1.0.0-beta.1", 1},
  };
  for (auto [a, b, r] : cases) EXPECT_EQ(compare_versions(a, b), r) << a << " " << b;
}

TEST(Updater, ChecksDownloadsVerifiesAndRefuses) {
  Signer s;
  TempDir dir;
  const std::string archive(200000, 'x');
  std::string signature =
      s.signature(archive, true, "timestamp:1\tfile:marlix.tar.gz\tversion:0.3.0");
  // The served copy is separate from `archive`, which the signature was made over, so the test can
  // damage the download while the signature and the expected content stay as they were.
  std::string served_archive = archive;

  httplib::Server server;
  // The port has to be bound before the manifest is built, because the archive's address inside it
  // contains the port.
  int port = server.bind_to_any_port("127.0.0.1");
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  Json manifest = {
      {"version", "0.3.0"},
      {"notes", "Neu"},
      {"pub_date", "2026-12-01T00:00:00Z"},
      {"platforms",
       {{"linux-x86_64", {{"url", base + "/marlix.tar.gz"}, {"signature", signature}}}}}};
  // The manifest is serialised anew for each request, so a version set further down is what the
  // next check() reads.
  server.Get("/downloads/latest.json", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(manifest.dump(), "application/json");
  });
  server.Get("/marlix.tar.gz", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(served_archive, "application/gzip");
  });
  std::thread t([&] { server.listen_after_bind(); });

  UpdaterSettings set;
  set.endpoints = {base + "/downloads/latest.json"};
  set.pubkey = s.pubkey_setting();
  set.current_version = "0.2.9";
  // The program runs as an AppImage it may write over: the update replaces it.
  const fs::path appimage = dir.path / "Marlix.AppImage";
  write_file(appimage, "old program");
  ::setenv("APPIMAGE", appimage.c_str(), 1);
  ManifestUpdater up(set);

  // The result has two layers: the outer one is false on an error, the inner one is empty when
  // there is no newer version. The update itself is therefore `**found`.
  auto found = up.check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.3.0");
  EXPECT_EQ((*found)->notes, "Neu");

  std::uint64_t last = 0, total = 0;
  // The callback gets the bytes so far and the total. After a complete download the last call must
  // have reported 200000 for both.
  auto ok = up.download_and_install(**found, [&](std::uint64_t d, std::uint64_t n) {
    last = d;
    total = n;
  });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(last, archive.size());
  EXPECT_EQ(total, archive.size());
  EXPECT_EQ(read_file(appimage), archive);
  // The old file was written as plain data without an execute bit, so the updater has to set it;
  // otherwise the replaced AppImage could not be started.
  EXPECT_EQ(fs::status(appimage).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  // A changed archive is refused and nothing is installed.
  write_file(appimage, "old program");
  // One byte changes and the length stays 200000, so a size comparison would not notice it and the
  // signature has to.
  served_archive[5] = 'y';
  auto refused = up.download_and_install(**found, {});
  EXPECT_FALSE(refused);
  EXPECT_EQ(read_file(appimage), "old program");

  // The manifest is unsigned: what counts is the version the signature names.
  served_archive = archive;
  struct Refusal {
    const char* what;
    std::string manifest_version, trusted, error;
  };
  // These signatures are all valid for the served archive; only the versions differ. In the first
  // case 0.2.0 does not match 9.9.9. In the third, manifest and signature agree on 0.2.1, but that
  // is below the running 0.2.9, so agreement alone is not enough. In the last, the path after
  // 0.3.0 spoils the whole version instead of being cut off.
  const std::vector<Refusal> refusals = {
      {"an older signed archive under a newer manifest version", "9.9.9",
       "timestamp:1\tfile:marlix.tar.gz\tversion:0.2.0",
       "Die Update-Signatur gilt für Version 0.2.0, nicht für 9.9.9"},
      {"a signature naming no version", "0.3.0", "timestamp:1\tfile:marlix.tar.gz",
       "Die Update-Signatur nennt keine Version"},
      {"a signed rollback", "0.2.1", "timestamp:1\tversion:0.2.1",
       "Das signierte Update 0.2.1 ist nicht neuer als 0.2.9"},
      {"a version that is a path", "0.3.0", "version:0.3.0/../../x",
       "Die Update-Signatur nennt keine Version"},
  };
  for (const auto& r : refusals) {
    UpdateInfo info = **found;
    info.version = r.manifest_version;
    info.signature = s.signature(archive, true, r.trusted);
    auto res = up.download_and_install(info, {});
    ASSERT_FALSE(res) << r.what;
    EXPECT_EQ(res.error(), r.error) << r.what;
  }
  // By now one install has succeeded and several were refused, and neither may leave a temporary
  // file beside the AppImage.
  for (const auto& e : fs::directory_iterator(dir.path))
    if (e.path() != appimage) ADD_FAILURE() << "left behind: " << e.path();
  EXPECT_EQ(read_file(appimage), "old program");
  // A manifest version that is no version is refused before anything else.
  manifest["version"] = "9/../../x";
  auto bad = up.check();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Das Update-Manifest nennt eine ungültige Version");
  // A download over the size cap is broken off.
  UpdaterSettings small = set;
  // The update is the one accepted above and the archive has 200000 bytes, so the cap is the only
  // thing that can stop it.
  small.max_archive_bytes = 1000;
  auto capped = ManifestUpdater(small).download_and_install(**found, {});
  ASSERT_FALSE(capped);
  EXPECT_NE(capped.error().find("größer als 1000 Bytes"), std::string::npos) << capped.error();

  // Current version: nothing to do.
  manifest["version"] = "0.2.9";
  // An equal version is a success with an empty inner value, not an error, so callers must look at
  // both layers.
  auto none = up.check();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  ::unsetenv("APPIMAGE");
  // Stopping makes listen_after_bind return, without which the join would wait forever. The join
  // must come before the locals go, as the handlers hold references to them.
  server.stop();
  t.join();
}

// Where the program cannot put a new version in its own place (a package install, no AppImage,
// an AppImage in a folder it may not write to) an update is reported with the way to get it,
// and nothing is downloaded or written: no "installed" archive that a restart would not run.
TEST(Updater, WhereItCannotReplaceItselfItSaysHowToGetTheUpdateAndFetchesNothing) {
  Signer s;
  TempDir dir;
  const std::string archive(5000, 'x');
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Counted on the server's threads and read by the test, hence atomic.
  std::atomic<int> fetched{0};
  server.Get("/marlix.tar.gz", [&](const httplib::Request&, httplib::Response& r) {
    ++fetched;
    r.set_content(archive, "application/gzip");
  });
  std::thread t([&] { server.listen_after_bind(); });
  // Filled in by hand without check(), and correctly signed for a newer version, so a refusal can
  // only come from where the program lives.
  UpdateInfo info{"0.3.0", "", "", base + "/marlix.tar.gz",
                  s.signature(archive, true, "timestamp:1\tversion:0.3.0")};

  fs::create_directories(dir.path / "ro");
  write_file(dir.path / "ro" / "Marlix.AppImage", "old program");
  // Without the write right the file inside can still be found and read, but no new file can be
  // created in the folder or renamed into it.
  fs::permissions(dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  write_file(dir.path / "Marlix.AppImage", "old program");
  struct Case {
    const char* what;
    std::optional<fs::path> appimage;
    fs::path program;
    std::optional<std::string> manual;  // none: it replaces itself
  };
  // Without APPIMAGE the program's path decides: /usr/bin and /opt point to the package, a build
  // folder to the download. With APPIMAGE the file it names and that file's folder decide, and the
  // program's path under /tmp does not matter.
  std::vector<Case> cases = {
      {"the Debian package", std::nullopt, "/usr/bin/marlix", kUpdateByPackage},
      {"a package under /opt", std::nullopt, "/opt/Marlix/marlix", kUpdateByPackage},
      {"a program of a build folder", std::nullopt, dir.path / "build" / "marlix",
       kUpdateByDownload},
      {"an APPIMAGE that is no file", dir.path / "missing.AppImage", "/tmp/.mount/marlix",
       kUpdateByDownload},
      {"an AppImage it may write over", dir.path / "Marlix.AppImage", "/tmp/.mount/marlix",
       std::nullopt},
  };
  // Folder rights do not bind root.
  if (::geteuid() != 0)
    cases.push_back({"an AppImage in a read-only folder", dir.path / "ro" / "Marlix.AppImage",
                     "/tmp/.mount/marlix", kUpdateByDownload});
  for (const auto& c : cases) {
    // The variable outlives a round of the loop, so each case sets or clears it; otherwise it
    // would see the value of the case before.
    if (c.appimage)
      ::setenv("APPIMAGE", c.appimage->c_str(), 1);
    else
      ::unsetenv("APPIMAGE");
    UpdaterSettings set;
    set.pubkey = s.pubkey_setting();
    set.current_version = "0.2.9";
    set.program = c.program;
    ManifestUpdater up(set);
    EXPECT_EQ(up.manual_update(), c.manual) << c.what;
    // The count runs over all cases, and the one that replaces itself does download, so each
    // refusal is compared with the count just before it and not with zero.
    const int before = fetched.load();
    auto r = up.download_and_install(info, {});
    if (c.manual) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), *c.manual) << c.what;
      EXPECT_EQ(fetched.load(), before) << c.what << ": downloaded";
    } else {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(read_file(*c.appimage), archive) << c.what;
    }
  }
  EXPECT_EQ(read_file(dir.path / "ro" / "Marlix.AppImage"), "old program");
  // Files in a folder without the write right cannot be deleted, so the right is given back before
  // the temporary folder is cleaned up.
  fs::permissions(dir.path / "ro", fs::perms::owner_all);
  ::unsetenv("APPIMAGE");
  server.stop();
  t.join();
}

TEST(Updater, ARedirectNeverLeavesHttpsForHttp) {
  Signer s;
  TempDir dir;
  // A certificate for the loopback address, made for this run only.
  ASSERT_TRUE(test_support::make_loopback_certificate(dir.path));
  const fs::path cert = dir.path / "cert.pem", key = dir.path / "key.pem";
  // The plain server only counts: no request may reach it.
  httplib::Server plain;
  std::atomic<int> plain_requests{0};
  plain.Get(".*", [&](const httplib::Request&, httplib::Response& r) {
    ++plain_requests;
    r.set_content("{}", "application/json");
  });
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls.is_valid());
  const int tls_port = tls.bind_to_any_port("127.0.0.1");
  const std::string https = "https://127.0.0.1:" + std::to_string(tls_port);
  const std::string http = "http://127.0.0.1:" + std::to_string(plain_port);
  const std::string archive(1000, 'x');
  // The flat shape, with address and signature at the top level. The manifest loads over https,
  // but its archive address redirects to http, so the rule is tested at the download as well as at
  // the check.
  Json manifest = {{"version", "0.3.0"},
                   {"url", https + "/to-http/marlix.tar.gz"},
                   {"signature", s.signature(archive, true, "timestamp:1\tversion:0.3.0")}};
  tls.Get("/latest.json", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(manifest.dump(), "application/json");
  });
  tls.Get("/marlix.tar.gz", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(archive, "application/gzip");
  });
  // matches[1] is the part in parentheses: /to-https/latest.json redirects to /latest.json on the
  // same TLS server. The handler below sends the same path to the plain server.
  tls.Get("/to-https/(.*)", [&](const httplib::Request& q, httplib::Response& r) {
    r.set_redirect(https + "/" + q.matches[1].str(), 302);
  });
  tls.Get("/to-http/(.*)", [&](const httplib::Request& q, httplib::Response& r) {
    r.set_redirect(http + "/" + q.matches[1].str(), 302);
  });
  std::thread plain_thread([&] { plain.listen_after_bind(); });
  std::thread tls_thread([&] { tls.listen_after_bind(); });

  UpdaterSettings set;
  set.pubkey = s.pubkey_setting();
  set.current_version = "0.2.9";
  // The certificate is self-signed, so it serves as its own authority. Clearing this setting
  // leaves nothing that vouches for it, which is what the untrusted case uses.
  set.ca_file = cert;
  const fs::path appimage = dir.path / "Marlix.AppImage";
  write_file(appimage, "old program");
  ::setenv("APPIMAGE", appimage.c_str(), 1);
  struct Case {
    const char* what;
    std::string endpoint;
    bool trusted;
    std::string error;  // empty: the check finds 0.3.0
  };
  // The errors name the address first asked for, not the redirect's target. The last message ends
  // in libcurl's own wording, so a libcurl that words it differently would fail this case.
  const Case cases[] = {
      {"https to https is followed", https + "/to-https/latest.json", true, ""},
      {"https to http is refused", https + "/to-http/latest.json", true,
       "GET " + https + "/to-http/latest.json: Eine Weiterleitung weg von https wird abgelehnt"},
      {"a certificate nobody trusts is refused", https + "/latest.json", false,
       "GET " + https + "/latest.json: SSL peer certificate or SSH remote key was not OK"},
  };
  for (const auto& c : cases) {
    // A copy, because the untrusted case clears `ca_file` and `set` is used again after the loop.
    UpdaterSettings cs = set;
    cs.endpoints = {c.endpoint};
    if (!c.trusted) cs.ca_file.clear();
    auto found = ManifestUpdater(cs).check();
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.what << ": " << found.error();
      ASSERT_TRUE(*found) << c.what;
      EXPECT_EQ((*found)->version, "0.3.0") << c.what;
    } else {
      ASSERT_FALSE(found) << c.what;
      EXPECT_EQ(found.error(), c.error) << c.what;
    }
  }
  // The archive's address is held to the same rule.
  set.endpoints = {https + "/latest.json"};
  ManifestUpdater up(set);
  auto found = up.check();
  ASSERT_TRUE(found && *found);
  auto refused = up.download_and_install(**found, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      "GET " + https + "/to-http/marlix.tar.gz: Eine Weiterleitung weg von https wird abgelehnt");
  // The signature covers the archive and the trusted comment, not the address, so the same update
  // still verifies when fetched from elsewhere.
  UpdateInfo followed = **found;
  followed.url = https + "/to-https/marlix.tar.gz";
  auto ok = up.download_and_install(followed, {});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(appimage), archive);
  ::unsetenv("APPIMAGE");
  // The error texts alone would not show whether a request went out before the refusal; the count
  // does.
  EXPECT_EQ(plain_requests.load(), 0) << "a request left https for http";

  plain.stop();
  tls.stop();
  plain_thread.join();
  tls_thread.join();
}

TEST(Updater, SignedVersion) {
  // A "version:" field, ended by a tab or a space, comes first; without one the version is taken
  // from between the underscores of the file name. The fourth case fixes the order: a broken field
  // gives nothing, even though the file name would yield 0.3.1.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"timestamp:1\tfile:marlix.tar.gz\tversion:0.3.0", "0.3.0"},
      {"timestamp:1 version:1.0.0-beta.1+7", "1.0.0-beta.1+7"},
      {"timestamp:1\tfile:marlix_0.3.1_amd64.AppImage.tar.gz", "0.3.1"},
      {"version:9/../../x\tfile:marlix_0.3.1_amd64.tar.gz", std::nullopt},
      {"version:", std::nullopt},
      {"version:x1", std::nullopt},
      {"timestamp:1\tfile:marlix.tar.gz", std::nullopt},
      {"file:marlix_..%2F_x", std::nullopt},
  };
  for (auto [trusted, want] : cases) EXPECT_EQ(signed_version(trusted), want) << trusted;
  // Digits alone are a valid form, so it is the length of 65 that is refused.
  EXPECT_FALSE(valid_version(std::string(65, '1')));
  EXPECT_TRUE(valid_version("v0.3.0"));
}

TEST(Updater, ManifestShapes) {
  UpdaterSettings set;
  set.current_version = "0.2.9";
  ManifestUpdater up(set);
  EXPECT_FALSE(up.parse_manifest("not json"));
  EXPECT_FALSE(up.parse_manifest(R"({"version":"0.3.0"})"));  // no archive
  // An archive for another platform only is an error here, not "no update".
  EXPECT_FALSE(up.parse_manifest(
      R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})"));
  // The signature "s" gets through because parsing only takes the fields over; checking it is left
  // to the download.
  auto flat =
      up.parse_manifest(R"({"version":"0.3.0","url":"https://x/a.tar.gz","signature":"s"})");
  ASSERT_TRUE(flat);
  ASSERT_TRUE(*flat);
  EXPECT_EQ((*flat)->url, "https://x/a.tar.gz");
}

TEST(Updater, WithoutASourceItIsNotConfiguredAndSaysSoInGerman) {
  UpdaterSettings none;
  none.current_version = "0.2.9";
  ManifestUpdater without(none);
  EXPECT_FALSE(without.configured());
  auto r = without.check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Dieser Build hat keine Update-Quelle");
  UpdaterSettings one = none;
  // An endpoint alone is enough to count as configured; no public key is set here.
  one.endpoints = {"https://updates.example/latest.json"};
  EXPECT_TRUE(ManifestUpdater(one).configured());
}

const AutostartEntry kEntry{.name = "Marlix",
                            .comment = "Marlix — Orvix Desktop mit Meeting-Recording",
                            .icon = "com.tannerby.marlix"};

TEST(Autostart, EntryStartsTheProgramWithTheArgument) {
  TempDir dir;
  XdgAutostart a(dir.path / "autostart" / "com.tannerby.marlix.desktop", "/opt/Marlix App/marlix",
                 kEntry);
  // The result is dereferenced first because it is itself testable as a bool: checked directly, it
  // would say whether the query succeeded, not whether autostart is on.
  EXPECT_EQ(*a.is_enabled(), false);
  ASSERT_TRUE(a.enable());
  EXPECT_EQ(*a.is_enabled(), true);
  std::ifstream in(a.entry());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The space forces quotes around the program, and the argument has to stay outside them to
  // arrive as a separate word.
  EXPECT_NE(text.find("Exec=\"/opt/Marlix App/marlix\" --autostart\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=com.tannerby.marlix\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nComment=Marlix — Orvix Desktop mit Meeting-Recording\n"),
            std::string::npos)
      << text;
  ASSERT_TRUE(a.enable());  // again: still one entry
  ASSERT_TRUE(a.disable());
  EXPECT_EQ(*a.is_enabled(), false);
  EXPECT_TRUE(a.disable());  // nothing to remove is fine

  // An entry the user switched off in the desktop's settings counts as off.
  fs::create_directories(a.entry().parent_path());
  std::ofstream(a.entry()) << "[Desktop Entry]\nHidden=true\n";
  EXPECT_EQ(*a.is_enabled(), false);
}

TEST(Autostart, ProgramInABuildFolderIsNotInstalled) {
  TempDir dir;
  fs::create_directories(dir.path / "build" / "bin");
  // This file is what marks a build folder. It is also found from build/bin, one level further
  // down, and the message then names the folder that holds it. The programs are never created, so
  // the answer rests on their paths and this marker.
  std::ofstream(dir.path / "build" / "CMakeCache.txt") << "CMAKE_BUILD_TYPE:STRING=Release\n";
  fs::create_directories(dir.path / "opt");
  const auto entry = dir.path / "autostart" / "com.tannerby.marlix.desktop";
  struct Case {
    fs::path program;
    std::optional<std::string> want;
  };
  const std::string build = (dir.path / "build").string();
  for (const auto& c : std::vector<Case>{
           {dir.path / "build" / "marlix", build + "/marlix liegt im Build-Ordner " + build},
           {dir.path / "build" / "bin" / "marlix",
            build + "/bin/marlix liegt im Build-Ordner " + build},
           {dir.path / "opt" / "marlix", std::nullopt},
           {"/usr/bin/marlix", std::nullopt},
       }) {
    EXPECT_EQ(XdgAutostart(entry, c.program, kEntry).not_installed(), c.want) << c.program;
  }
}

TEST(Autostart, ExecQuoting) {
  // Two layers of escaping apply. Quoting for Exec turns $ into \$ and a backslash into two; the
  // string rules then double each backslash, giving \\$ and four backslashes in the file. A
  // percent sign is doubled but needs no quotes by itself, and a newline becomes \n within quotes.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/marlix", "/usr/bin/marlix"},
      {"/a b/m", "\"/a b/m\""},
      {"/a$b", "\"/a\\\\$b\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/a%b", "/a%%b"},
      {"/a b%u", "\"/a b%%u\""},
      {"/a\nb", "\"/a\\nb\""},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(desktop_exec_quote(path), exec) << path;
}

// The entry as the desktop reads it: GIO parses the Exec line of the written file and starts the
// program, which writes down its arguments. Each program path holds characters that the Exec and
// string rules of desktop entries treat specially.
TEST(Autostart, ExecSurvivesTheLaunchersParsing) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);  // no bus, no autolaunch
  TempDir dir;
  // (A path with "%" is written "%%" as the rules say, but GIO looks for the program before it
  // expands field codes and so finds none: ExecQuoting above covers it.)
  const std::string folders[] = {"plain",       "with space",   "dollar$HOME", "quote\"d",
                                 "back\\slash", "back`tick",    "it's",        "semi;colon&amp",
                                 "tab\there",   "line\nbreak",  "ümlaut",      "~tilde#hash",
                                 "a=b",         "(paren)|pipe", "star*?"};
  for (const auto& folder : folders) {
    const fs::path program = dir.path / folder / "marlix";
    fs::create_directories(program.parent_path());
    // The script writes its own path and then its arguments, one per line, so the comparison shows
    // both that the right program ran and how its command line was split.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \""
                           << (dir.path / "args").string() << "\"\n";
    fs::permissions(program, fs::perms::owner_all);
    // Output left from the folder before would end the wait below too early.
    fs::remove(dir.path / "args");
    XdgAutostart a(dir.path / "autostart" / "com.tannerby.marlix.desktop", program, kEntry);
    ASSERT_TRUE(a.enable());
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(a.entry().c_str());
    ASSERT_NE(info, nullptr) << folder;
    GError* err = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &err))
        << folder << ": " << (err ? err->message : "");
    g_clear_error(&err);
    g_object_unref(info);
    std::string args;
    // The launch does not wait for the program, so its output is polled for up to 200 times 20 ms,
    // or 4 seconds. The shell creates the file before printf fills it, so an empty file counts as
    // not ready.
    for (int i = 0; i < 200 && args.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::ifstream in(dir.path / "args");
      args.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(args, program.string() + "\n--autostart\n") << folder;
  }
}
