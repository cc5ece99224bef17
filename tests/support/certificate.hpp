// A certificate and key for the loopback address, made for one test run by the openssl tool.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {

// Writes cert.pem and key.pem into the folder; false when openssl failed.
inline bool make_loopback_certificate(const std::filesystem::path& dir) {
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  return std::system(
             ("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
              "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
              key + "' -out '" + cert + "' >/dev/null 2>&1")
                 .c_str()) == 0;
}

}  // namespace test_support
