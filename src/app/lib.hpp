// Process start: ".env", the shared state, the window shell and its loop.
#pragma once

#include "shell/app.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app_lib {

// Runs the program until its loop ends; answers the exit code.
int run();

// The ".env" to load: the working directory and up to three parents, then the folder
// "Resources" beside the executable's folder and "_up_" inside it. Any object at a candidate
// path ends the search, also a folder.
std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& cwd,
                                                   const std::optional<std::filesystem::path>& exe);

// Run events: exit requested, exit, reopen.
void on_run_event(shell::AppHandle& app, const shell::RunEvent& event);

}  // namespace app_lib
