// A fatal signal or an uncaught exception in a real process: the crash line, naming where it
// happened, reaches the log file and the process ends by the signal, also when the crash
// strikes inside the logger while it holds its locks.
#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app/setup.hpp"
#include "core/log.hpp"
#include "core/thread_name.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

// Named functions the crash line can point at (the test program exports its symbols).
extern "C" [[gnu::noinline]] void marlix_test_fault_here() {
  volatile int* volatile nowhere = nullptr;  // the compiler cannot tell that the store faults
  *nowhere = 1;
}
extern "C" [[gnu::noinline]] void marlix_test_throw_here() { throw std::runtime_error("boom"); }
// What glibc's heap checks, g_error and a failed assert do.
extern "C" [[gnu::noinline]] void marlix_test_abort_here() { std::abort(); }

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

enum class Where { InsideLogging, PlainCode, UncaughtException, BehindLaterHandler, Abort };

// What a library that installs its own handler later does (WebKit's JavaScript engine): it
// takes the signal with the default flags (blocked while it runs, kept installed) and hands
// what is not its own to the handler it found.
struct sigaction g_found {};
void later_handler(int sig, siginfo_t* info, void* context) {
  if (g_found.sa_flags & SA_SIGINFO) g_found.sa_sigaction(sig, info, context);
}
void install_later_handler(int sig) {
  struct sigaction sa {};
  sa.sa_sigaction = later_handler;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, &g_found);
}

// Runs the crash in a child; answers its wait status, or none when it did not end in 10 s.
std::optional<int> crash_child(const fs::path& log, Where where, int signal = SIGSEGV) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!logging::attach({.file = log, .to_stdout = false})) _exit(3);
    setup::install_crash_report();
    threads::set_name("crashing-sink");
    MLOG_INFO("app_lib", "before the crash");
    if (where == Where::InsideLogging) {
      logging::add_tap(std::make_shared<CrashingSink>());
      MLOG_INFO("app_lib", "crash");
    } else if (where == Where::PlainCode) {
      marlix_test_fault_here();
    } else if (where == Where::Abort) {
      marlix_test_abort_here();
    } else if (where == Where::BehindLaterHandler) {
      install_later_handler(signal);
      ::kill(::getpid(), signal);  // as `kill -SEGV` from outside
      for (;;) ::pause();
    } else {
      // On a thread of its own: the test framework catches what the test body throws.
      std::thread([] {
        threads::set_name("crashing-sink");
        marlix_test_throw_here();
      }).join();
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
  struct Case {
    Where where;
    int signal;
    std::string line;   // the crash line up to its place
    std::string place;  // found in the place
  };
  // Sent from outside there is no faulting instruction: the place is where the signal came in.
  const Case cases[] = {
      {Where::InsideLogging, SIGSEGV,
       "PANIC in Thread 'crashing-sink': signal Segmentation fault @ ",
       "test_app+0x"},  // a class of the test's own, which exports no name
      {Where::PlainCode, SIGSEGV, "PANIC in Thread 'crashing-sink': signal Segmentation fault @ ",
       "marlix_test_fault_here+0x"},
      {Where::UncaughtException, SIGABRT, "PANIC in Thread 'crashing-sink': boom @ ",
       "marlix_test_throw_here+0x"},
      // The place is the caller of abort() (its return address lies past the function, which
      // calls nothing after it), not the C library's raise.
      {Where::Abort, SIGABRT, "PANIC in Thread 'crashing-sink': signal Aborted @ test_app+0x",
       "test_app+0x"},
      {Where::BehindLaterHandler, SIGSEGV,
       "PANIC in Thread 'crashing-sink': signal Segmentation fault @ ", "+0x"},
      {Where::BehindLaterHandler, SIGBUS, "PANIC in Thread 'crashing-sink': signal Bus error @ ",
       "+0x"},
  };
  for (const auto& [where, signal, crash, place] : cases) {
    char pattern[] = "/tmp/marlix-crash.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const auto log = dir / "marlix.log";
    auto status = crash_child(log, where, signal);
    ASSERT_TRUE(status.has_value()) << "the crashed process hung instead of ending";
    EXPECT_TRUE(WIFSIGNALED(*status)) << "exit code " << WEXITSTATUS(*status);
    EXPECT_EQ(WTERMSIG(*status), signal) << "the default action of the signal ends it";
    const auto text = test_support::read_file(log);
    EXPECT_NE(text.find("[INFO][app_lib] before the crash"), std::string::npos) << text;
    const auto at = text.find("][ERROR][app_lib] " + crash);
    ASSERT_NE(at, std::string::npos) << text;
    const auto line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(place), std::string::npos) << line;
    EXPECT_EQ(line.find("<unbekannt>"), std::string::npos) << line;
    EXPECT_EQ(text.find("PANIC", at + line.size()), std::string::npos) << "one crash line:\n"
                                                                       << text;
    if (where == Where::UncaughtException) {
      EXPECT_TRUE(line.ends_with(" (std::runtime_error)")) << line;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
