// The process restart: the arguments of the new start and the program file it starts from.
// Backend::restart_process (declared in backend.hpp) replaces the process with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shell {

// The arguments of a restart: those of this start, with "--autostart" (a start with the main
// window hidden) exactly when the main window is hidden now. Unchanged when there is no main
// window.
std::vector<std::string> restart_args(const std::vector<std::string>& args,
                                      std::optional<bool> main_shown);

// Takes the program's file as it is now; called once at start, before a package upgrade can
// replace the file (a restart then starts the installed program, not the deleted old image).
void note_program_at_start();

}  // namespace shell
