// A start-up that ends the process: in a real child whose standard error leads through the
// relay, every line written before the end and the fatal line itself arrive, with the exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/lib.hpp"
#include "core/stderr_log.hpp"

namespace {

struct Ended {
  int status = 0;
  std::string err;  // what reached the child's terminal
};

// Runs `body` in a child whose standard error is a pipe to us, with the relay started as the
// program does; the child writes 20 lines to standard error first.
template <class Body>
Ended run_child(Body body) {
  int p[2];
  if (::pipe(p) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], STDERR_FILENO);
    ::close(p[0]);
    ::close(p[1]);
    if (!stderr_log::start()) _exit(3);
    for (int i = 1; i <= 20; ++i) std::fprintf(stderr, "helper line %d\n", i);
    body();
    _exit(4);
  }
  ::close(p[1]);
  Ended e;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;)
    if (n > 0) e.err.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  ::waitpid(pid, &e.status, 0);
  return e;
}

std::string helper_lines() {
  std::string s;
  for (int i = 1; i <= 20; ++i) s += "helper line " + std::to_string(i) + "\n";
  return s;
}

TEST(FatalStart, ContextCrashEndsWith101AndLosesNoLine) {
  auto e = run_child([] {
    (void)app_lib::build_context_on_big_stack(
        []() -> shell::Context { throw std::runtime_error("boom"); });
  });
  ASSERT_TRUE(WIFEXITED(e.status)) << e.status;
  EXPECT_EQ(WEXITSTATUS(e.status), 101);
  EXPECT_EQ(e.err, helper_lines() + "the generated application context crashed during creation\n");
}

TEST(FatalStart, EveryExitDrainsTheRelayFirst) {
  struct Case {
    int code;
    std::string line;
  };
  const Case cases[] = {
      {1, "error while building the application: no display"},
      {0, ""},  // the loop's normal end writes nothing of its own
  };
  for (const auto& c : cases) {
    auto e = run_child([&] { stderr_log::exit_with(c.code, c.line); });
    ASSERT_TRUE(WIFEXITED(e.status)) << e.status;
    EXPECT_EQ(WEXITSTATUS(e.status), c.code);
    EXPECT_EQ(e.err, helper_lines() + (c.line.empty() ? "" : c.line + "\n"));
  }
}

}  // namespace
