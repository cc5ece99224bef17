/*
 * Assembles the real backends into one Platform and converts a monitor's physical pixels to
 * logical points. The three X11 backends are given the same display object, so a connection opened
 * by one of them serves the others.
 */
#include <thread>

#include "platform/desktop/desktop.hpp"
#include "platform/desktop/linux/processes_pulse.hpp"
#include "platform/desktop/linux/urls_gio.hpp"
#include "platform/desktop/linux/x11.hpp"

namespace desktop {
namespace {

class SteadyClock : public Clock {
 public:
  bool sleep_for(std::chrono::milliseconds d) override {
    std::this_thread::sleep_for(d);
    // This clock cannot be shut down, so a loop never ends through its answer.
    return true;
  }
};

}  // namespace

LogicalRect logical(const Monitor& m) {
  // A zero or negative scale counts as 1. A 3840 x 2160 monitor at scale 2 gives 1920 x 1080.
  const double s = m.scale > 0 ? m.scale : 1;
  return LogicalRect{m.x / s, m.y / s, m.width / s, m.height / s};
}

std::shared_ptr<Platform> linux_platform(
    std::shared_ptr<platform::pulse::Connection> sound,
    std::function<std::expected<void, std::string>(const std::string&)> open_url) {
  auto p = std::make_shared<Platform>();
  p->processes = std::make_shared<PulseProcessSource>(std::move(sound));
  auto display = std::make_shared<X11Display>();
  p->windows = std::make_shared<X11WindowSource>(display);
  p->screen_access = std::make_shared<X11ScreenAccess>(display);
  p->urls = std::make_shared<GioUrlHandler>(std::chrono::milliseconds(4000), std::move(open_url));
  p->monitors = std::make_shared<X11MonitorSource>(display);
  p->clock = std::make_shared<SteadyClock>();
  return p;
}

}  // namespace desktop
