// The floating meeting prompt "meeting-toast": a small borderless window in the top-right corner
// of the primary screen that never takes the focus. Also the payload parameter "p" and the
// window building with replacement that the preparation and recap windows share, and the
// scheme probe of the meeting actions.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/desktop/desktop.hpp"
#include "shell/app.hpp"

namespace meeting_toast {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

inline constexpr const char* kLabel = "meeting-toast";
inline constexpr double kWidth = 420;

// The payload as compact JSON, its UTF-8 bytes in URL-safe Base64 without "=" fill.
std::expected<std::string, std::string> encode_payload(const OJson& payload);
// The way back (what the pages do); none for anything that is not such a text.
std::optional<Json> decode_payload(const std::string& p);

// 104 without items, else 28 + 76 per item, at most 3 items.
double toast_height(const OJson& payload);
// Top-right corner of the primary monitor, in logical points; (600, 44) without one.
std::pair<double, double> toast_position(const std::optional<desktop::Monitor>& primary);
// The prompt window for a payload.
std::expected<shell::WindowConfig, std::string> toast_window(
    const OJson& payload, const std::optional<desktop::Monitor>& primary);

// Builds a window, first destroying one with the same label; while the old one is still being
// torn down ("already exists") destroys it again and retries after 60 ms, 10 attempts in all.
std::expected<std::shared_ptr<shell::Window>, std::string> build_replacing(
    const shell::AppHandle& app, const shell::WindowConfig& cfg, desktop::Clock& clock);

// Prompts are shown in the order they were asked for: a caller takes its place in line with
// reserve_show() where the order is decided (the detection loop, before it hands the prompt to
// a task of its own), and a show that arrives after a newer one was built gives way to it.
// The prompt is placed on the platform's primary monitor.
std::uint64_t reserve_show();
std::expected<void, std::string> meeting_toast_show(const shell::AppHandle& app,
                                                    desktop::Platform& platform,
                                                    const OJson& payload, std::uint64_t place);
// The same with a place taken now (the page's command).
std::expected<void, std::string> meeting_toast_show(const shell::AppHandle& app,
                                                    desktop::Platform& platform,
                                                    const OJson& payload);
std::expected<void, std::string> meeting_toast_show(const shell::AppHandle& app,
                                                    desktop::Platform& platform,
                                                    const Json& payload);
// Sets 420 x the height clamped to 104..480; nothing without a prompt window.
std::expected<void, std::string> meeting_toast_resize(const shell::AppHandle& app, double height);
void meeting_toast_close(const shell::AppHandle& app);

// Re-asserts, on the main thread, that the prompt floats above others on every workspace.
void make_overlay(const shell::AppHandle& app, std::shared_ptr<shell::Window> window);

// Whether an application opens the scheme (trailing ":" ignored). A scheme that is not
// [A-Za-z][A-Za-z0-9+.-]* is answered false without asking the system.
bool url_scheme_handled(desktop::UrlHandler& urls, std::string scheme);

// Centred companion windows (preparation, recap): x, y and height in logical points for the
// width W and the height cap K; (320, 80) and K without a primary monitor.
struct Placement {
  double x, y, height;
};
Placement centred(const std::optional<desktop::Monitor>& primary, double width, double cap);

// A companion window: label, page ("recap/"), title, width and height cap.
struct Companion {
  const char* label;
  const char* page;
  const char* title;
  double width;
  double cap;
};
shell::WindowConfig companion_window(const Companion& c, const std::string& p,
                                     const std::optional<desktop::Monitor>& primary);
// The centred position (x, y) of the companion window on the platform's primary monitor.
std::pair<double, double> companion_position(desktop::Platform& platform, const Companion& c);
// Destroys the companion window when it exists.
void companion_close(const shell::AppHandle& app, const Companion& c);
// Replaces the window with one showing the payload. log_shown runs before the build,
// log_failed with the last error when no attempt succeeded.
std::expected<void, std::string> companion_show(
    const shell::AppHandle& app, desktop::Platform& platform, const Companion& c,
    const Json& payload, const std::function<void()>& log_shown,
    const std::function<void(const std::string&)>& log_failed);

}  // namespace meeting_toast
