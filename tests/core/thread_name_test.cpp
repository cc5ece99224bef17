#include "core/thread_name.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/files.hpp"

namespace {

std::string comm(const std::string& path) {
  auto text = test_support::read_file(path);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The process is found by its program's name whatever its main thread is called inside;
// other threads carry their own name for the system too.
TEST(ThreadName, TheMainThreadKeepsTheProcessName) {
  const auto before = comm("/proc/self/comm");
  threads::set_name("main");
  EXPECT_EQ(threads::current_name(), "main");
  EXPECT_EQ(comm("/proc/self/comm"), before);

  std::string seen;
  std::thread([&] {
    threads::set_name("upload-retry-task");
    seen = comm("/proc/self/task/" + std::to_string(::gettid()) + "/comm");
  }).join();
  EXPECT_EQ(seen, "upload-retry-ta");
}

}  // namespace
