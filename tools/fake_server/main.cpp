// marlix-fake-server: the fake knowledge server on 127.0.0.1 for the local demo and page tests.
//
//   marlix-fake-server [--port N] [--key KEY] [--classic-only] [--store DIR]
//                      [--tls-cert CERT.pem --tls-key KEY.pem]
//
// Prints "listening on http://127.0.0.1:<port>" ("https" with a certificate) and serves until
// SIGINT or SIGTERM; on exit it
// prints one JSON line per finished upload with the SHA-256 of every track.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "fake_server/fake_server.hpp"

namespace {

void usage() {
  std::cerr << "usage: marlix-fake-server [--port N] [--key KEY] [--classic-only] [--store DIR]"
               " [--tls-cert CERT.pem --tls-key KEY.pem]\n";
}

}  // namespace

int main(int argc, char** argv) {
  fake_server::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") {
      try {
        options.port = std::stoi(value());
      } catch (...) {
        usage();
        return 2;
      }
    } else if (a == "--key") {
      options.api_key = value();
    } else if (a == "--classic-only") {
      options.resumable = false;
    } else if (a == "--store") {
      options.store_dir = value();
    } else if (a == "--tls-cert") {
      options.cert_file = value();
    } else if (a == "--tls-key") {
      options.key_file = value();
    } else {
      usage();
      return 2;
    }
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server's threads inherit the mask

  try {
    fake_server::FakeServer server(options);
    std::cout << "listening on " << server.url() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    for (const auto& s : server.sessions()) {
      fake_server::Json tracks = fake_server::Json::object();
      for (const auto& [name, t] : s.tracks) {
        tracks[name] = {{"size", t.size}, {"received", t.received}, {"sha256", t.sha256}};
      }
      std::cout << fake_server::Json{{"upload_id", s.id},
                                     {"completed", s.completed},
                                     {"tracks", tracks}}
                       .dump()
                << std::endl;
    }
    for (const auto& u : server.classic_uploads()) {
      fake_server::Json parts = fake_server::Json::array();
      for (const auto& p : u.parts)
        parts.push_back({{"name", p.name}, {"size", p.size}, {"sha256", p.sha256}});
      std::cout << fake_server::Json{{"classic", parts}}.dump() << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "marlix-fake-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
