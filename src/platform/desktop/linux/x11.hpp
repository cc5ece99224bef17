// X11 (through xcb, which reports errors per request and needs no process-wide handler): the
// window list from the EWMH client list, the primary monitor from RandR, and screen-capture
// access, which X11 always grants.
#pragma once

#include <memory>
#include <mutex>

#include "platform/desktop/desktop.hpp"

struct xcb_connection_t;
struct xcb_screen_t;

namespace desktop {

// One connection to the X server of $DISPLAY, opened on first use and opened again after the
// server went away. Shared by the X11 sources; xcb itself is safe to use from several threads.
class X11Display {
 public:
  X11Display() = default;
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  // Keeps its connection alive while held, also when another thread reconnects meanwhile.
  struct Use {
    std::shared_ptr<xcb_connection_t> conn;
    xcb_connection_t* c;
    xcb_screen_t* screen;
    int screen_number = 0;
  };
  // None without a reachable X server.
  std::optional<Use> use();

 private:
  std::mutex mu_;
  std::shared_ptr<xcb_connection_t> c_;
  xcb_screen_t* screen_ = nullptr;
  int screen_number_ = 0;
};

class X11WindowSource : public WindowSource {
 public:
  explicit X11WindowSource(std::shared_ptr<X11Display> d = std::make_shared<X11Display>())
      : display_(std::move(d)) {}
  std::optional<std::vector<WindowInfo>> windows(bool on_screen_only) override;

 private:
  std::shared_ptr<X11Display> display_;
};

class X11MonitorSource : public MonitorSource {
 public:
  explicit X11MonitorSource(std::shared_ptr<X11Display> d = std::make_shared<X11Display>())
      : display_(std::move(d)) {}
  std::optional<Monitor> primary() override;

 private:
  std::shared_ptr<X11Display> display_;
};

class X11ScreenAccess : public ScreenAccess {
 public:
  explicit X11ScreenAccess(std::shared_ptr<X11Display> d = std::make_shared<X11Display>())
      : display_(std::move(d)) {}
  bool preflight() override;  // true whenever an X server is reachable
  void request() override {}

 private:
  std::shared_ptr<X11Display> display_;
};

// The scale factor GDK gives the monitors on X11: GDK_SCALE (a whole number) when it is set,
// else the desktop's "Gdk/WindowScalingFactor" from XSETTINGS (where GNOME's 200 % goes), else 1.
double x11_scale_factor();
double x11_scale_factor(xcb_connection_t* c, int screen_number);

}  // namespace desktop
