// A fatal signal in a real process: the crash line reaches the log file and the process ends by
// the signal, also when the crash strikes inside the logger while it holds its locks.
#include "app/setup.hpp"
#include "core/log.hpp"
#include "core/thread_name.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A log destination that crashes the process while the logger's locks are held.
class CrashingSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.payload.size() == 5 && std::string_view(msg.payload.data(), 5) == "crash")
      *static_cast<volatile int*>(nullptr) = 1;
  }
  void flush_() override {}
};

enum class Where { InsideLogging, PlainCode };

// Runs the crash in a child; answers its wait status, or none when it did not end in 10 s.
std::optional<int> crash_child(const fs::path& log, Where where) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!logging::attach({.file = log, .to_stdout = false})) _exit(3);
    setup::install_crash_report();
    threads::set_name("crashing-sink");
    MLOG_INFO("app_lib", "before the crash");
    if (where == Where::InsideLogging) {
      logging::add_tap(std::make_shared<CrashingSink>());
      MLOG_INFO("app_lib", "crash");
    } else {
      *static_cast<volatile int*>(nullptr) = 1;
    }
    _exit(4);
  }
  if (pid < 0) return std::nullopt;
  int status = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < until;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return std::nullopt;
}

TEST(FatalSignal, EndsTheProcessAndLeavesTheCrashLine) {
  for (auto where : {Where::InsideLogging, Where::PlainCode}) {
    char pattern[] = "/tmp/marlix-crash.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const auto log = dir / "marlix.log";
    auto status = crash_child(log, where);
    ASSERT_TRUE(status.has_value()) << "the crashed process hung instead of ending";
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGSEGV) << "the default action of the signal ends it";
    const auto text = test_support::read_file(log);
    EXPECT_NE(text.find("[INFO][app_lib] before the crash"), std::string::npos) << text;
    EXPECT_NE(text.find("][ERROR][app_lib] PANIC in Thread 'crashing-sink': signal Segmentation fault "
                        "@ <unbekannt>:0\n"),
              std::string::npos)
        << text;
    fs::remove_all(dir);
  }
}

}  // namespace
