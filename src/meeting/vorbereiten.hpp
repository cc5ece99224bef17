// The preparation window "vorbereiten": the brief for an upcoming meeting (page /vorbereiten),
// an ordinary titled window centred on the primary screen; showing it again replaces the open one.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "meeting/meeting_toast.hpp"
#include "shell/app.hpp"

namespace vorbereiten {

inline constexpr meeting_toast::Companion kWindow{"vorbereiten", "vorbereiten/", "Vorbereiten", 720,
                                                  620};

// x, y of the window centred on the primary monitor, in logical points.
std::pair<double, double> mittige_position(desktop::Platform& platform);

std::expected<void, std::string> vorbereiten_show(const shell::AppHandle& app,
                                                  desktop::Platform& platform,
                                                  const nlohmann::json& payload);
void vorbereiten_close(const shell::AppHandle& app);

}  // namespace vorbereiten
