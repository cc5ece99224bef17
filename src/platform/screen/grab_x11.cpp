/*
 * Reads the root window of the default display into an XImage, repacks its pixels into a tightly
 * packed RGB buffer and lets GdkPixbuf write that buffer as a PNG. Each stage returns its own
 * error text as soon as it fails, and the guards release the display and the image on every path.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <vector>

#include "platform/screen/grab.hpp"

namespace platform::screen {

std::expected<void, std::string> grab_root_png(const std::filesystem::path& path) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::unexpected(std::string("no X display"));
  std::unique_ptr<Display, int (*)(Display*)> guard(dpy, XCloseDisplay);
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, root, &attrs))
    return std::unexpected(std::string("no root window"));
  XImage* img = XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!img) return std::unexpected(std::string("could not read the screen"));
  // XDestroyImage is a macro, so the deleter wraps it in a lambda. Being declared after the
  // display's guard, the image is destroyed before the display closes.
  auto destroy_image = [](XImage* i) { XDestroyImage(i); };
  std::unique_ptr<XImage, decltype(destroy_image)> img_guard(img, destroy_image);

  const int w = attrs.width, h = attrs.height;
  std::vector<guchar> rgb(static_cast<std::size_t>(w) * h * 3);
  // Counts the zero bits below a channel's mask: 0xff0000 gives 16, so (px & mask) >> 16 lands in
  // 0..255. An empty mask gives 0 instead of looping forever.
  auto shift = [](unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++s;
    }
    return s;
  };
  const int rs = shift(img->red_mask), gs = shift(img->green_mask), bs = shift(img->blue_mask);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned long px = XGetPixel(img, x, y);
      guchar* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<guchar>((px & img->red_mask) >> rs);
      p[1] = static_cast<guchar>((px & img->green_mask) >> gs);
      p[2] = static_cast<guchar>((px & img->blue_mask) >> bs);
    }
  }
  // The pixbuf borrows `rgb` without copying or freeing it, so the vector has to outlive `pb`.
  // Rows are w * 3 bytes, without padding.
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, w, h, w * 3,
                                           nullptr, nullptr);
  if (!pb) return std::unexpected(std::string("could not encode the screen"));
  GError* err = nullptr;
  gboolean ok = gdk_pixbuf_save(pb, path.c_str(), "png", &err, nullptr);
  g_object_unref(pb);
  if (!ok) {
    std::string msg = err ? err->message : "png encoding failed";
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }
  return {};
}

}  // namespace platform::screen
