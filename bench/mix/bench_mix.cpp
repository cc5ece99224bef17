// Mixing benchmark: two 60-minute tracks at 48 kHz.
//   bench_mix generate DIR [minutes]   writes DIR/mic.wav (48 kHz) and DIR/sys.wav (48 kHz)
//   bench_mix mix DIR                  mixes them into DIR/mixed.wav and prints the time
//   bench_mix record DIR SECS          records both sources for SECS seconds, then stops (mixing
//   too)
// Recording CPU beside parecord (same sources, same time):
//   /usr/bin/time -v bench_mix record DIR 60
//   /usr/bin/time -v parecord --device=<default source> -r 60s mic.wav  (and the sink's monitor)
//   (bench/mix/run.sh BUILD_DIR [SECS] runs both on the private daemon of scripts/pulse-env.sh)
// Compare by hand:  /usr/bin/time -v bench_mix mix DIR
//                   /usr/bin/time -v sox -m -v 0.707 DIR/mic.wav -v 0.707 DIR/sys.wav DIR/sox.wav
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>

#include "audio/recorder.hpp"
#include "audio/wav.hpp"
#include "platform/audio/linux/pulse_backend.hpp"
#include "platform/pulse/connection.hpp"

namespace {

int generate(const std::filesystem::path& dir, double minutes) {
  std::filesystem::create_directories(dir);
  const std::uint32_t rate = 48000;
  const auto total = static_cast<std::uint64_t>(minutes * 60 * rate);
  for (auto [name, hz] : {std::pair{"mic.wav", 220.0}, std::pair{"sys.wav", 330.0}}) {
    auto w = wav::Writer::create(dir / name, rate, 1);
    if (!w) {
      std::fprintf(stderr, "%s: %s\n", name, w.error().c_str());
      return 1;
    }
    std::vector<float> block(48000);
    std::uint32_t noise = 12345;
    for (std::uint64_t done = 0; done < total; done += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        double t = static_cast<double>(done + i) / rate;
        block[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * hz * t) +
                                      0.05 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
      }
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - done));
      if (auto r = w->write(std::span<const float>(block.data(), n)); !r) {
        std::fprintf(stderr, "%s: %s\n", name, r.error().c_str());
        return 1;
      }
    }
    if (auto r = w->finalize(); !r) {
      std::fprintf(stderr, "%s: %s\n", name, r.error().c_str());
      return 1;
    }
  }
  return 0;
}

int mix(const std::filesystem::path& dir) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = wav::mix_to_mono(dir / "mic.wav", dir / "sys.wav", dir / "mixed.wav");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "mix: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("mixed in %.2f s\n", secs);
  return 0;
}

int record(const std::filesystem::path& dir, double secs) {
  // The engine as the program makes it (src/app/lib.cpp): on a connection to the sound server.
  recorder::RecordingManager mgr(std::make_shared<platform::audio::pulse::PulseBackend>(
      std::make_shared<platform::pulse::Connection>()));
  auto t0 = std::chrono::steady_clock::now();
  if (auto r = mgr.start("bench", std::nullopt, std::nullopt, dir); !r) {
    std::fprintf(stderr, "start: %s\n", r.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto art = mgr.stop();
  if (!art) {
    std::fprintf(stderr, "stop: %s\n", art.error().c_str());
    return 1;
  }
  // Sample accuracy: frames in each track against the wall time from start to stop times the rate.
  for (auto [name, path, rate] : {std::tuple{"mic", art->mic_path, art->mic_sample_rate},
                                  std::tuple{"sys", art->sys_path, art->sys_sample_rate}}) {
    auto r = wav::Reader::open(path);
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", name, r.error().c_str());
      return 1;
    }
    double expected = wall * rate;
    std::printf("%s: %llu frames, %.0f expected for %.2f s (%+.3f %%)\n", name,
                static_cast<unsigned long long>(r->frames()), expected, wall,
                100.0 * (static_cast<double>(r->frames()) - expected) / expected);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "generate")
    return generate(argv[2], argc >= 4 ? std::atof(argv[3]) : 60.0);
  if (argc >= 3 && std::string(argv[1]) == "mix") return mix(argv[2]);
  if (argc >= 4 && std::string(argv[1]) == "record") return record(argv[2], std::atof(argv[3]));
  std::fprintf(stderr, "usage: bench_mix generate DIR [minutes] | mix DIR | record DIR SECS\n");
  return 2;
}
