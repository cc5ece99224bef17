// Process start: ".env", the shared state, the window shell and its loop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace app_lib {

// Runs the program until its loop ends; answers the exit code.
int run();

// The ".env" to load: the working directory and up to three parents, then the folder
// "Resources" beside the executable's folder and "_up_" inside it. Any object at a candidate
// path ends the search, also a folder.
std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& cwd,
                                                   const std::optional<std::filesystem::path>& exe);

// Builds the context on a thread with an 8 MiB stack, as the generated context needs. Ends
// the process (through stderr_log::exit_with) when that thread cannot be made (1) or the build
// crashes (101).
shell::Context build_context_on_big_stack(const std::function<shell::Context()>& build);

// Run events: exit requested, exit, reopen.
void on_run_event(shell::AppHandle& app, const shell::RunEvent& event);

}  // namespace app_lib
