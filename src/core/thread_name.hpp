// Names of our own threads, as the crash line reports them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace threads {

// Names the calling thread (also for the system, cut to 15 bytes there, except on the main
// thread, whose system name is the process's).
void set_name(const std::string& name);
// The name given with set_name, none for threads we did not name.
std::optional<std::string> current_name();
// The same without copying, for a signal handler; null for threads we did not name.
const char* current_name_raw() noexcept;

// Starts a detached thread with a name; the error when it cannot be started.
bool spawn_named(const std::string& name, std::function<void()> fn, std::string* error = nullptr);

}  // namespace threads
