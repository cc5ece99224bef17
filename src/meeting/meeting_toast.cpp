/*
 * Builds the meeting prompt and the companion windows: the payload is encoded into the page's URL,
 * size and position are computed from the primary monitor, and a window with the same label is
 * destroyed before the new one is created. Prompt shows pass through one process-wide line, which
 * builds one at a time and drops a show that a newer one has overtaken. Companion windows share
 * the encoding and the rebuilding but not that line.
 */
#include "meeting/meeting_toast.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "core/log.hpp"
#include "core/log_text.hpp"

namespace meeting_toast {
namespace {

constexpr const char* kLog = "app_lib::meeting_toast";

// The line of prompts: places handed out, and the place of the prompt built last. One prompt
// is built at a time.
struct Line {
  // Atomic, so a place can be taken without the mutex while another prompt is still being built.
  std::atomic<std::uint64_t> issued{0};
  std::mutex building;
  std::uint64_t shown = 0;  // under `building`
};
// One instance for the process, created on first use; the language makes that initialisation
// thread-safe.
Line& line() {
  static Line l;
  return l;
}

}  // namespace

// dump throws when a string in the payload is not valid UTF-8; the text of that exception becomes
// the error.
std::expected<std::string, std::string> encode_payload(const OJson& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length macro counts the closing NUL, which the resize below cuts off again: "{}" has 2
  // bytes, reserves 4 characters and ends as "e30".
  std::string out(sodium_base64_ENCODED_LEN(text.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<Json> decode_payload(const std::string& p) {
  // Decoding never yields more bytes than it reads characters, so the input's size is enough room.
  std::string bin(p.size(), '\0');
  std::size_t len = 0;
  // With no ignore list and no end pointer, the whole input must be Base64 of this variant: "e30"
  // decodes, "e30=" is refused. An empty text decodes to nothing and then fails in the parser.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), p.data(),
                        p.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  bin.resize(len);
  try {
    return Json::parse(bin);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One item gives 28 + 76 = 104, two give 180, three or more give 256. A payload that is no object,
// or whose items are missing, empty or no array, gets 104.
double toast_height(const OJson& payload) {
  double h = 104;
  if (payload.is_object()) {
    auto it = payload.find("items");
    if (it != payload.end() && it->is_array() && !it->empty())
      h = 28 + 76 * static_cast<double>(std::min<std::size_t>(it->size(), 3));
  }
  return std::max(h, 104.0);
}

std::pair<double, double> toast_position(const std::optional<desktop::Monitor>& primary) {
  if (!primary) return {600, 44};
  auto r = desktop::logical(*primary);
  // Leaves 16 points to the right edge: on a screen 1440 wide starting at 0, x is 1440 - 420 - 16
  // = 1004.
  return {r.x + r.width - kWidth - 16, 44};
}

std::expected<shell::WindowConfig, std::string> toast_window(
    const OJson& payload, const std::optional<desktop::Monitor>& primary) {
  auto p = encode_payload(payload);
  if (!p) return std::unexpected(p.error());
  auto [x, y] = toast_position(primary);
  shell::WindowConfig cfg;
  cfg.label = kLabel;
  // The URL-safe alphabet lets the text stand in the query without percent-escaping.
  cfg.url = "meeting-toast/?p=" + *p;
  cfg.title = "";
  cfg.width = kWidth;
  cfg.height = toast_height(payload);
  cfg.x = x;
  cfg.y = y;
  cfg.decorations = false;
  cfg.shadow = false;
  cfg.transparent = true;
  cfg.resizable = false;
  cfg.maximizable = false;
  cfg.always_on_top = true;
  cfg.visible_on_all_workspaces = true;
  cfg.skip_taskbar = true;
  cfg.focus = false;
  cfg.focusable = false;  // a click on the prompt leaves the focus where the user works
  // As the window never has the focus, a click must reach its buttons directly instead of being
  // spent on activating it.
  cfg.accept_first_mouse = true;
  cfg.background_throttling = false;
  return cfg;
}

std::expected<std::shared_ptr<shell::Window>, std::string> build_replacing(
    const shell::AppHandle& app, const shell::WindowConfig& cfg, desktop::Clock& clock) {
  if (auto old = app.window(cfg.label)) (void)old->destroy();
  std::string last = "window could not be built";
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto w = app.create_window(cfg);
    if (w) return w;
    last = w.error();
    // The retry hangs on this wording in the error of create_window; other errors end the loop at
    // once.
    if (last.find("already exists") == std::string::npos) break;
    if (auto old = app.window(cfg.label)) (void)old->destroy();
    // No pause follows the tenth attempt, and a sleep_for that answers false ends the retries
    // early.
    if (attempt == 9 || !clock.sleep_for(std::chrono::milliseconds(60))) break;
  }
  return std::unexpected(last);
}

// Counts up before returning, so the first place is 1, above the initial shown of 0.
std::uint64_t reserve_show() { return ++line().issued; }

std::expected<void, std::string> meeting_toast_show(const shell::AppHandle& app,
                                                    desktop::Platform& platform,
                                                    const OJson& payload) {
  return meeting_toast_show(app, platform, payload, reserve_show());
}

std::expected<void, std::string> meeting_toast_show(const shell::AppHandle& app,
                                                    desktop::Platform& platform,
                                                    const OJson& payload, std::uint64_t place) {
  auto& l = line();
  // Held until the prompt is built, pauses included, so a second show waits here and then compares
  // its place with the final value of shown.
  std::lock_guard one_at_a_time(l.building);
  // If place 2 was built first, place 1 arrives with 1 < 2 and returns success without touching
  // the window.
  if (place < l.shown) return {};  // a newer prompt is up already; it stays
  if (auto old = app.window(kLabel)) (void)old->destroy();
  auto cfg = toast_window(payload, platform.monitors->primary());
  if (!cfg) return std::unexpected(cfg.error());
  std::string kind = "?";
  if (payload.is_object()) {
    auto it = payload.find("kind");
    if (it != payload.end() && it->is_string()) kind = it->get<std::string>();
  }
  MLOG_INFO(kLog, "MEETING-TOAST zeigen — kind={}", log_text::escaped(kind, 32));
  auto w = build_replacing(app, *cfg, *platform.clock);
  if (!w) {
    MLOG_WARN(kLog, "MEETING-TOAST Build fehlgeschlagen: {}", w.error());
    return std::unexpected(w.error());
  }
  // Set only after a successful build: if place 2 fails, a late place 1 may still be shown.
  l.shown = place;
  make_overlay(app, *w);
  return {};
}

std::expected<void, std::string> meeting_toast_show(const shell::AppHandle& app,
                                                    desktop::Platform& platform,
                                                    const Json& payload) {
  // Json keeps its keys sorted, so the copy has them in alphabetical order; the conversion also
  // selects the OJson overload.
  return meeting_toast_show(app, platform, OJson(payload));
}

std::expected<void, std::string> meeting_toast_resize(const shell::AppHandle& app, double height) {
  auto w = app.window(kLabel);
  if (!w) return {};
  auto r = w->set_size(kWidth, std::clamp(height, 104.0, 480.0));
  if (!r) return std::unexpected(r.error());
  return {};
}

// Takes neither the mutex nor a place, so a show still under way can put up a prompt after this
// close.
void meeting_toast_close(const shell::AppHandle& app) {
  if (auto w = app.window(kLabel)) (void)w->destroy();
}

void make_overlay(const shell::AppHandle& app, std::shared_ptr<shell::Window> window) {
  if (!window) return;
  try {
    // The task holds its own shared pointer, so the window object outlives the caller until the
    // main thread gets to it.
    app.run_on_main_thread([window] {
      (void)window->set_always_on_top(true);
      (void)window->set_visible_on_all_workspaces(true);
    });
  } catch (...) {
    // a failure to queue the set-up is ignored
  }
}

bool url_scheme_handled(desktop::UrlHandler& urls, std::string scheme) {
  while (!scheme.empty() && scheme.back() == ':') scheme.pop_back();
  // Plain ASCII ranges, independent of the locale and well defined for negative char values,
  // unlike isalpha.
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (scheme.empty() || !alpha(scheme[0])) return false;
  for (char c : scheme) {
    if (!(alpha(c) || digit(c) || c == '+' || c == '.' || c == '-')) return false;
  }
  return urls.scheme_handled(scheme);
}

// For 1440 x 900 at the origin, width 800 and cap 700: height 700, x 320, y 100 - 20 = 80. On a
// screen 600 high the height is 520 and y would be 20, so the lower bound of 32 applies.
Placement centred(const std::optional<desktop::Monitor>& primary, double width, double cap) {
  if (!primary) return {320, 80, cap};
  auto r = desktop::logical(*primary);
  const double height = std::min(r.height - 80, cap);
  const double x = r.x + (r.width - width) / 2;
  const double y = std::max(r.y + (r.height - height) / 2 - 20, r.y + 32);
  return {x, y, height};
}

// p must already be encoded by encode_payload, as it goes into the URL unchanged.
shell::WindowConfig companion_window(const Companion& c, const std::string& p,
                                     const std::optional<desktop::Monitor>& primary) {
  auto place = centred(primary, c.width, c.cap);
  shell::WindowConfig cfg;
  cfg.label = c.label;
  cfg.url = std::string(c.page) + "?p=" + p;
  cfg.title = c.title;
  cfg.width = c.width;
  cfg.height = place.height;
  cfg.min_width = 520;
  cfg.min_height = 420;
  cfg.x = place.x;
  cfg.y = place.y;
  return cfg;
}

// Uses the same calculation as companion_window, so both give the same spot while the monitor
// stays the same.
std::pair<double, double> companion_position(desktop::Platform& platform, const Companion& c) {
  auto place = centred(platform.monitors->primary(), c.width, c.cap);
  return {place.x, place.y};
}

void companion_close(const shell::AppHandle& app, const Companion& c) {
  if (auto w = app.window(c.label)) (void)w->destroy();
}

// The old window is gone before the payload is encoded. If the encoding fails, neither log
// callback runs and only the returned error tells of it.
std::expected<void, std::string> companion_show(
    const shell::AppHandle& app, desktop::Platform& platform, const Companion& c,
    const Json& payload, const std::function<void()>& log_shown,
    const std::function<void(const std::string&)>& log_failed) {
  if (auto old = app.window(c.label)) (void)old->destroy();
  auto p = encode_payload(OJson(payload));
  if (!p) return std::unexpected(p.error());
  auto cfg = companion_window(c, *p, platform.monitors->primary());
  log_shown();
  auto w = build_replacing(app, cfg, *platform.clock);
  if (!w) {
    log_failed(w.error());
    return std::unexpected(w.error());
  }
  return {};
}

}  // namespace meeting_toast
