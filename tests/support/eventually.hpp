// Waiting for work handed to other threads.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Waits until `cond` holds, polling in real time; false once `limit` has passed. The bound is
// generous, as a loaded build machine may hold a thread back for seconds, and a check that
// passes returns at once.
template <typename Pred>
bool eventually(Pred cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test_support
