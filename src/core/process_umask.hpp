// The file mode mask: private for what this process (and its WebKit processes) creates, the
// user's own for the programs it starts on the user's behalf (a browser, a meeting app).
#pragma once

#include <sys/types.h>

namespace process_umask {

// Makes whatever this process creates from now on private to its owner (077) and keeps the
// mask the process was started with. Once, at start, before any other thread runs.
void make_private();
// The mask the process was started with (the current one before make_private).
mode_t started_with();
// For a program the user asked for, between fork and exec: the started mask back.
// Async-signal-safe.
void restore_started() noexcept;

}  // namespace process_umask
