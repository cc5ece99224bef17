// The recording engine as "rec_start" / "rec_stop" run it, on the system's sound server, for
// measuring its processor cost from outside (bench/record/run.sh):
//   bench_record record DIR SECS   starts a recording into DIR, records SECS seconds, ends the
//                                  capture and waits until both tracks are finished (no mixing:
//                                  that is the stop's own cost, see bench/mix), then prints the
//                                  frames of both tracks; says "recording" once the start is done
//   bench_record idle SECS         the same process with an idle manager: the driver's own cost
//                                  (says "idle" once it is set up)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "audio/recorder.hpp"
#include "audio/wav.hpp"
#include "platform/audio/linux/pulse_backend.hpp"
#include "platform/pulse/connection.hpp"

namespace {

// The engine's backend as the program makes it (src/app/lib.cpp): on a connection to the sound
// server.
std::shared_ptr<platform::audio::Backend> pulse_backend() {
  return std::make_shared<platform::audio::pulse::PulseBackend>(
      std::make_shared<platform::pulse::Connection>());
}

int record(const std::filesystem::path& dir, double secs) {
  auto mgr = std::make_unique<recorder::RecordingManager>(pulse_backend());
  if (auto r = mgr->start("bench", std::nullopt, std::nullopt, dir); !r) {
    std::fprintf(stderr, "start: %s\n", r.error().c_str());
    return 1;
  }
  auto folder = mgr->active_folder();
  std::printf("recording\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  // Releasing the manager ends the capture and waits for both writers to finish their files.
  mgr.reset();
  if (!folder) return 1;
  int rc = 0;
  for (const char* name : {"mic.wav", "sys.wav"}) {
    auto r = wav::Reader::open(*folder / name);
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", name, r.error().c_str());
      rc = 1;
      continue;
    }
    std::printf("%s %llu %u\n", name, static_cast<unsigned long long>(r->frames()),
                r->format().sample_rate);
  }
  return rc;
}

int idle(double secs) {
  recorder::RecordingManager mgr(pulse_backend());
  (void)mgr.meta();
  std::printf("idle\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "record") return record(argv[2], std::atof(argv[3]));
  if (argc == 3 && std::string(argv[1]) == "idle") return idle(std::atof(argv[2]));
  std::fprintf(stderr, "usage: bench_record record DIR SECS | idle SECS\n");
  return 2;
}
