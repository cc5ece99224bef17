// What meeting detection's poll costs on the program's sound-server connection, against a poll
// that connects anew each time (run by hand; see run.sh):
//   bench_pulse [QUERIES]
// Prints the median and the 90th percentile of QUERIES (200) process-list queries each way, and
// the ratio of the medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/desktop/linux/processes_pulse.hpp"
#include "platform/pulse/connection.hpp"

namespace {

struct Figures {
  double median_ms = 0, p90_ms = 0;
  int failed = 0;
};

template <typename Query>
Figures measure(int n, Query query) {
  std::vector<double> ms;
  Figures f;
  for (int i = 0; i < n; ++i) {
    const auto begun = std::chrono::steady_clock::now();
    if (!query()) ++f.failed;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  f.median_ms = ms[ms.size() / 2];
  f.p90_ms = ms[ms.size() * 9 / 10];
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  desktop::PulseProcessSource shared(std::make_shared<platform::pulse::Connection>());
  if (!shared.process_objects()) {
    std::fprintf(stderr, "no sound server (source scripts/pulse-env.sh)\n");
    return 1;
  }
  const auto on_shared = measure(n, [&] { return shared.process_objects().has_value(); });
  const auto anew = measure(n, [] {
    return desktop::PulseProcessSource(std::make_shared<platform::pulse::Connection>())
        .process_objects()
        .has_value();
  });
  std::printf("process query, shared connection: median %.3f ms, p90 %.3f ms, %d failed\n",
              on_shared.median_ms, on_shared.p90_ms, on_shared.failed);
  std::printf("process query, new connection each: median %.3f ms, p90 %.3f ms, %d failed\n",
              anew.median_ms, anew.p90_ms, anew.failed);
  std::printf("ratio of the medians (new / shared): %.1f\n", anew.median_ms / on_shared.median_ms);
  return 0;
}
