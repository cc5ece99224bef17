// The recap window "recap": the result of a processed recording (page /recap), an ordinary
// titled window centred on the primary screen; showing it again replaces the open one.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "meeting/meeting_toast.hpp"
#include "shell/app.hpp"

namespace recap {

inline constexpr meeting_toast::Companion kWindow{"recap", "recap/", "Recap", 780, 640};

// x, y of the window centred on the primary monitor, in logical points.
std::pair<double, double> mittige_position(desktop::Platform& platform);

std::expected<void, std::string> recap_show(const shell::AppHandle& app,
                                            desktop::Platform& platform,
                                            const nlohmann::json& payload);
void recap_close(const shell::AppHandle& app);

}  // namespace recap
