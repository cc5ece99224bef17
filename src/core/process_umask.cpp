#include "core/process_umask.hpp"

#include <sys/stat.h>

#include <atomic>

namespace process_umask {
namespace {
// -1 until make_private() has kept the started mask.
std::atomic<int> g_started{-1};
}  // namespace

void make_private() {
  const mode_t was = ::umask(077);
  int none = -1;
  // A second call (a test, a restart in the same image) keeps the first mask.
  if (!g_started.compare_exchange_strong(none, static_cast<int>(was))) return;
}

mode_t started_with() {
  const int m = g_started.load();
  if (m >= 0) return static_cast<mode_t>(m);
  const mode_t now = ::umask(077);
  ::umask(now);
  return now;
}

void restore_started() noexcept {
  const int m = g_started.load();
  if (m >= 0) ::umask(static_cast<mode_t>(m));
}

}  // namespace process_umask
