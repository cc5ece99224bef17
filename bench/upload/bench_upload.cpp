// Uploads the recording in a folder (mixed.wav, mic.wav, sys.wav) to a knowledge server and
// prints the throughput and the peak memory of this process.
//
//   bench_upload DIR URL [CA_FILE]   (CA_FILE: the authority to trust for an "https" URL)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "upload/upload.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: bench_upload DIR URL [CA_FILE]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path dir = argv[1];
  upload::Recording rec;
  rec.title = "Benchmark";
  rec.folder = dir;
  rec.mixed_path = dir / "mixed.wav";
  rec.mic_path = dir / "mic.wav";
  rec.sys_path = dir / "sys.wav";
  rec.mic_sample_rate = rec.sys_sample_rate = 48000;
  rec.started_at = std::chrono::system_clock::now() - std::chrono::hours(2);
  rec.ended_at = std::chrono::system_clock::now();
  fs::remove(dir / "upload_state.json");

  upload::UploadContext ctx;
  if (argc == 4) ctx.options.ca_file = argv[3];
  std::uint64_t events = 0;
  ctx.on_progress = [&](const upload::UploadProgress&) { ++events; };
  auto tracks = upload::choose_tracks(rec, nullptr);
  if (!tracks) {
    std::fprintf(stderr, "%s\n", tracks.error().message.c_str());
    return 1;
  }
  std::uint64_t total = 0;
  for (const auto& t : *tracks) total += t.size;

  auto start = std::chrono::steady_clock::now();
  auto result = upload::upload_to_orvix({argv[2], "bench-key", "bench@example.org"}, rec, ctx);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "upload failed: %s\n", result.error().message.c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("bytes=%llu tracks=%zu seconds=%.3f MBps=%.1f events=%llu maxrss_kb=%ld\n",
              static_cast<unsigned long long>(total), tracks->size(), secs,
              total / 1048576.0 / secs, static_cast<unsigned long long>(events), ru.ru_maxrss);
  return 0;
}
