#include "core/thread_name.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace threads {
namespace {
thread_local std::optional<std::string> t_name;
}

void set_name(const std::string& name) {
  t_name = name;
  // The main thread's system name is the process's: `ps`, `pgrep -x marlix` and the system
  // monitor know the program by it, so it keeps the program's name.
  if (::gettid() == ::getpid()) return;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::optional<std::string> current_name() { return t_name; }

const char* current_name_raw() noexcept { return t_name ? t_name->c_str() : nullptr; }

bool spawn_named(const std::string& name, std::function<void()> fn, std::string* error) {
  try {
    std::thread([name, fn = std::move(fn)] {
      set_name(name);
      fn();
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace threads
