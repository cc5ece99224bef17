/*
 * Finds the .env file, builds the shell context on a thread with a larger stack, and reacts to
 * run-loop events. The three functions share no state. The context builder blocks its caller until
 * the thread has finished, so to the caller it behaves like a plain call.
 */
#include <pthread.h>

#include <cstring>

#include "app/lib.hpp"
#include "app/menu_handling.hpp"
#include "core/log.hpp"
#include "core/stderr_log.hpp"

namespace app_lib {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "app_lib";

// Looks at the link itself, so a dangling symlink counts as present; a path that can't be examined
// counts as absent.
bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::optional<fs::path> find_env_file(const fs::path& cwd, const std::optional<fs::path>& exe) {
  fs::path dir = cwd;
  // Checks cwd and up to three parents: from /a/b/c/d/e the last folder tried is /a/b.
  for (int i = 0; i < 4; ++i) {
    fs::path candidate = dir / ".env";
    if (exists_any(candidate)) return candidate;
    // The root is its own parent, and a bare relative name has none.
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  const fs::path bin_dir = exe->parent_path();
  if (!bin_dir.has_parent_path()) return std::nullopt;
  // For /opt/x/bin/app this is /opt/x/Resources.
  const fs::path resources = bin_dir.parent_path() / "Resources";
  for (const fs::path& candidate : {resources / ".env", resources / "_up_" / ".env"}) {
    if (exists_any(candidate)) return candidate;
  }
  return std::nullopt;
}

shell::Context build_context_on_big_stack(const std::function<shell::Context()>& build) {
  // Lives on the caller's stack and holds `build` by reference, which is valid because the join
  // below outlasts the thread's use of it.
  struct Job {
    const std::function<shell::Context()>& build;
    shell::Context ctx;
    bool crashed = false;
  } job{build, {}, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        // An exception leaving the thread function would terminate the process, so it is turned
        // into a flag.
        try {
          j->ctx = j->build();
        } catch (...) {
          j->crashed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns the error number instead of setting errno.
  if (rc != 0)
    stderr_log::exit_with(1,
                          std::string("failed to spawn the context thread with an 8 MiB stack: ") +
                              std::strerror(rc));
  // Only after the join may `crashed` and `ctx` be read without a race.
  pthread_join(thread, nullptr);
  if (job.crashed)
    stderr_log::exit_with(101, "the generated application context crashed during creation");
  // A member is not moved implicitly on return.
  return std::move(job.ctx);
}

void on_run_event(shell::AppHandle& app, const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::ExitRequested:
      MLOG_INFO(kTarget, "── Marlix wird beendet (Exit angefordert)");
      break;
    case shell::RunEventKind::Exit:
      MLOG_INFO(kTarget, "── Marlix beendet");
      break;
    case shell::RunEventKind::Reopen:
      menu::bring_back_main(app);
      break;
    default:
      break;
  }
}

}  // namespace app_lib
