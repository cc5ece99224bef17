/*
 * Answers questions about windows, the primary monitor and the scale factor over an xcb
 * connection. A caller first takes a Use from X11Display, which opens or replaces the connection
 * under its lock, and keeps it for as long as it sends requests and reads replies. Window queries
 * go out as one batch and are read in a second loop, so a long list does not cost a round trip per
 * property. A missing reply mostly counts as a missing value; whether the connection itself broke
 * is checked before a window list or the fallback screen size is returned.
 */
#include "platform/desktop/linux/x11.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace desktop {
namespace {

// xcb allocates replies with malloc, so they must be released with free and not with the delete a
// plain unique_ptr would use.
template <class R>
using Reply = std::unique_ptr<R, decltype(&std::free)>;

template <class R>
Reply<R> own(R* r) {
  return Reply<R>(r, &std::free);
}

class Atoms {
 public:
  // All requests go out before the first reply is read, which keeps the wait to about one round
  // trip. The argument 1 asks only for atoms that already exist, so a name the server has not seen
  // gives XCB_ATOM_NONE. A failed lookup still fills its slot, which keeps positions in step with
  // the names.
  Atoms(xcb_connection_t* c, const std::vector<const char*>& names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (auto* n : names) cookies.push_back(xcb_intern_atom(c, 1, std::strlen(n), n));
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto r = own(xcb_intern_atom_reply(c, cookies[i], nullptr));
      atoms_.push_back(r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE));
    }
  }
  xcb_atom_t operator[](std::size_t i) const { return atoms_[i]; }

 private:
  std::vector<xcb_atom_t> atoms_;
};

// Positions in kAtomNames: both lists must keep the same order, as a[NET_WM_STATE] reads whatever
// name stands fifth there.
enum AtomId {
  NET_CLIENT_LIST,
  NET_WM_NAME,
  UTF8_STRING,
  NET_WM_WINDOW_TYPE,
  NET_WM_STATE,
  NET_WM_STATE_HIDDEN,
  NET_WM_WINDOW_OPACITY,
  NET_WM_DESKTOP,
  NET_CURRENT_DESKTOP,
  TYPE_DESKTOP,
  TYPE_DOCK,
  TYPE_TOOLBAR,
  TYPE_MENU,
  TYPE_UTILITY,
  TYPE_SPLASH,
  TYPE_DROPDOWN_MENU,
  TYPE_POPUP_MENU,
  TYPE_TOOLTIP,
  TYPE_NOTIFICATION,
  TYPE_COMBO,
  TYPE_DND,
};

const std::vector<const char*> kAtomNames{
    "_NET_CLIENT_LIST",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_OPACITY",
    "_NET_WM_DESKTOP",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
};

xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                              xcb_atom_t type) {
  // The length limit counts units of four bytes, so 1 << 16 admits 262144 bytes; a longer value
  // arrives cut off.
  return xcb_get_property(c, 0, w, prop, type, 0, 1 << 16);
}

Reply<xcb_get_property_reply_t> answer(xcb_connection_t* c, xcb_get_property_cookie_t ck) {
  auto r = own(xcb_get_property_reply(c, ck, nullptr));
  // The server answers for a property the window lacks with a reply of type none. Turning it into
  // null gives callers a single test for absence.
  if (r && r->type == XCB_ATOM_NONE) return Reply<xcb_get_property_reply_t>(nullptr, &std::free);
  return r;
}

std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* r) {
  std::vector<std::uint32_t> v;
  if (!r || r->format != 32) return v;
  auto* p = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
  // The length is in bytes, so 12 bytes give 3 values. An empty vector stands for an absent
  // property, a wrong format and an empty value alike.
  const int n = xcb_get_property_value_length(r) / 4;
  v.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) v.push_back(p[i]);
  return v;
}

std::optional<std::string> text(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 8) return std::nullopt;
  auto* p = static_cast<const char*>(xcb_get_property_value(r));
  // The value has no guaranteed terminator, so its length bounds the copy. Only trailing null
  // bytes are cut afterwards; inner ones stay, because wm_class splits on them.
  std::string s(p, static_cast<std::size_t>(xcb_get_property_value_length(r)));
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// WM_CLASS holds "instance\0class\0"; the class names the application.
std::optional<std::string> wm_class(const xcb_get_property_reply_t* r) {
  // The final null is already gone here: "zoom\0Zoom\0" arrives as "zoom\0Zoom" and gives "Zoom".
  // With an empty class, "zoom\0\0" arrives as "zoom" and the instance is returned.
  auto all = text(r);
  if (!all) return std::nullopt;
  auto nul = all->find('\0');
  if (nul == std::string::npos) return all->empty() ? std::nullopt : all;
  std::string cls = all->substr(nul + 1);
  if (!cls.empty()) return cls;
  std::string inst = all->substr(0, nul);
  return inst.empty() ? std::nullopt : std::optional(inst);
}

// Ordinary windows sit on layer 0 like application windows elsewhere; panels, menus and
// notifications above it.
std::int64_t layer_of(const std::vector<std::uint32_t>& types, const Atoms& a) {
  // A window may list several types, and the first one known here decides. Without a type, or with
  // unknown ones only, it stays on layer 0.
  for (auto t : types) {
    if (t == a[TYPE_DOCK]) return 20;
    if (t == a[TYPE_TOOLBAR] || t == a[TYPE_MENU] || t == a[TYPE_UTILITY] || t == a[TYPE_SPLASH])
      return 3;
    if (t == a[TYPE_DROPDOWN_MENU] || t == a[TYPE_POPUP_MENU] || t == a[TYPE_COMBO]) return 101;
    if (t == a[TYPE_TOOLTIP] || t == a[TYPE_NOTIFICATION] || t == a[TYPE_DND]) return 102;
  }
  return 0;
}

// Errors of requests whose replies were asked without an error slot land in the event queue
// (a window that went away meanwhile); nothing else is selected, so all of it is dropped.
void drain(xcb_connection_t* c) {
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
}

// An atom the server does not know is XCB_ATOM_NONE, which must match nothing, not even a zero in
// the list.
bool has(const std::vector<std::uint32_t>& v, xcb_atom_t a) {
  for (auto x : v)
    if (x == a && a != XCB_ATOM_NONE) return true;
  return false;
}

}  // namespace

std::optional<X11Display::Use> X11Display::use() {
  // Held through the connection attempts and their pauses, so two threads cannot open a connection
  // each.
  std::lock_guard lk(mu_);
  // xcb does not recover a connection that has reported an error, so such a one is replaced rather
  // than reused.
  if (c_ && !xcb_connection_has_error(c_.get())) return Use{c_, c_.get(), screen_, screen_number_};
  c_.reset();
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  // A server busy with other clients now and then drops a new connection: try a few times.
  for (int attempt = 0; attempt < 3 && !c_; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int num = 0;
    std::shared_ptr<xcb_connection_t> c(xcb_connect(display, &num), [](xcb_connection_t* p) {
      if (p) xcb_disconnect(p);
    });
    // xcb_connect returns an object even on failure, so the error check is what tells. The deleter
    // releases failed attempts as well.
    if (!c || xcb_connection_has_error(c.get())) continue;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    // The display text may choose a screen: ":0.1" sets num to 1 and moves the iterator on once. A
    // screen the server lacks ends the search, as another attempt would not add it.
    for (int i = 0; i < num && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::nullopt;
    c_ = std::move(c);
    // Points into the setup data owned by the connection, so it must change together with c_ and
    // is valid only while the connection is held.
    screen_ = it.data;
    screen_number_ = num;
  }
  if (!c_) return std::nullopt;
  return Use{c_, c_.get(), screen_, screen_number_};
}

std::optional<std::vector<WindowInfo>> X11WindowSource::windows(bool on_screen_only) {
  auto conn = display_->use();
  if (!conn) return std::nullopt;
  xcb_connection_t* c = conn->c;
  const xcb_window_t root = conn->screen->root;
  // Atom numbers belong to one server run, so they are looked up on the connection in use and not
  // kept across a reconnect.
  Atoms a(c, kAtomNames);

  std::vector<xcb_window_t> clients;
  auto list = answer(c, ask(c, root, a[NET_CLIENT_LIST], XCB_ATOM_WINDOW));
  if (list) {
    for (auto w : cardinals(list.get())) clients.push_back(w);
  } else {
    // No EWMH window manager: the top-level windows themselves.
    auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) {
      drain(c);
      return std::nullopt;
    }
    auto* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < n; ++i) clients.push_back(kids[i]);
  }
  std::optional<std::uint32_t> current_desktop;
  if (auto cd = cardinals(answer(c, ask(c, root, a[NET_CURRENT_DESKTOP], XCB_ATOM_CARDINAL)).get());
      !cd.empty())
    current_desktop = cd[0];

  // The cookies of one window's requests, sent but not yet answered.
  struct Pending {
    xcb_window_t w;
    xcb_get_property_cookie_t cls, net_name, name, type, state, opacity, desk;
    xcb_get_window_attributes_cookie_t attr;
    xcb_get_geometry_cookie_t geo;
    xcb_translate_coordinates_cookie_t pos;
  };
  std::vector<Pending> pend;
  pend.reserve(clients.size());
  for (auto w : clients) {
    pend.push_back(Pending{
        w, ask(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING), ask(c, w, a[NET_WM_NAME], a[UTF8_STRING]),
        ask(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
        ask(c, w, a[NET_WM_WINDOW_TYPE], XCB_ATOM_ATOM), ask(c, w, a[NET_WM_STATE], XCB_ATOM_ATOM),
        ask(c, w, a[NET_WM_WINDOW_OPACITY], XCB_ATOM_CARDINAL),
        ask(c, w, a[NET_WM_DESKTOP], XCB_ATOM_CARDINAL), xcb_get_window_attributes(c, w),
        xcb_get_geometry(c, w), xcb_translate_coordinates(c, w, root, 0, 0)});
  }

  std::vector<WindowInfo> out;
  for (auto& p : pend) {
    // All ten replies are collected before the first continue, since a reply nobody fetches would
    // stay queued in the connection.
    auto cls = answer(c, p.cls);
    auto net_name = answer(c, p.net_name);
    auto name = answer(c, p.name);
    auto type = answer(c, p.type);
    auto state = answer(c, p.state);
    auto opacity = answer(c, p.opacity);
    auto desk = answer(c, p.desk);
    auto attr = own(xcb_get_window_attributes_reply(c, p.attr, nullptr));
    auto geo = own(xcb_get_geometry_reply(c, p.geo, nullptr));
    auto pos = own(xcb_translate_coordinates_reply(c, p.pos, nullptr));
    if (!attr) continue;                                       // gone meanwhile
    // Windows from the client list are exempt from this filter, as the window manager has already
    // chosen them.
    if (!list && (attr->override_redirect || !cls)) continue;  // menus and helper windows

    auto types = cardinals(type.get());
    if (has(types, a[TYPE_DESKTOP])) continue;
    auto states = cardinals(state.get());

    WindowInfo info;
    info.owner = wm_class(cls.get());
    info.title = text(net_name.get());
    // Reached only when the UTF-8 title is absent; an empty title counts as present.
    if (!info.title) info.title = text(name.get());
    info.layer = layer_of(types, a);
    // The property spans the full 32-bit range: 4294967295 gives 1, and 2147483647 about 0.5.
    // Without it alpha stays none rather than 1.
    if (auto o = cardinals(opacity.get()); !o.empty()) info.alpha = o[0] / 4294967295.0;
    if (geo) {
      Bounds b;
      b.width = geo->width;
      b.height = geo->height;
      // The position comes from translating the window's own corner to root coordinates, because
      // its geometry is relative to its parent, often a frame of the window manager. Without that
      // reply the size is still reported.
      if (pos) {
        b.x = pos->dst_x;
        b.y = pos->dst_y;
      }
      info.bounds = b;
    }
    info.number = static_cast<std::int64_t>(p.w);
    bool on_desktop = true;
    // 0xFFFFFFFF marks a window shown on every desktop. With 1 as the current desktop, a window on
    // 2 is not here, while one that names no desktop counts as here.
    if (auto d = cardinals(desk.get()); !d.empty() && current_desktop)
      on_desktop = d[0] == 0xFFFFFFFFu || d[0] == *current_desktop;
    // Viewable means that the window and its ancestors are mapped, not that it is uncovered.
    info.on_screen = attr->map_state == XCB_MAP_STATE_VIEWABLE &&
                     !has(states, a[NET_WM_STATE_HIDDEN]) && on_desktop;
    if (on_screen_only && !info.on_screen) continue;
    out.push_back(std::move(info));
  }
  drain(c);
  // A connection that broke while we asked gives a short list: that is no answer, not an empty
  // desktop.
  if (xcb_connection_has_error(c)) return std::nullopt;
  return out;
}

namespace {

std::optional<int> gdk_scale_env() {
  const char* s = std::getenv("GDK_SCALE");
  if (!s || !*s) return std::nullopt;
  int v = std::atoi(s);
  // A set value decides even when it is no usable number: "2" gives 2, while "abc" and "0" give 1.
  // Only an unset or empty variable leaves the choice to XSETTINGS.
  return v >= 1 ? v : 1;
}

// "Gdk/WindowScalingFactor" from the XSETTINGS manager of the screen, as GDK reads it.
std::optional<int> xsettings_scale(xcb_connection_t* c, int screen_number) {
  const std::string sel = "_XSETTINGS_S" + std::to_string(screen_number);
  Atoms a(c, {sel.c_str(), "_XSETTINGS_SETTINGS"});
  if (a[0] == XCB_ATOM_NONE || a[1] == XCB_ATOM_NONE) return std::nullopt;
  // The settings manager of a screen owns that screen's selection, "_XSETTINGS_S0" for screen 0,
  // and the settings are a property of the owning window.
  auto owner = own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a[0]), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
  auto prop = answer(c, ask(c, owner->owner, a[1], a[1]));
  if (!prop || prop->format != 8) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(xcb_get_property_value(prop.get()));
  const std::size_t len =
      static_cast<std::size_t>(std::max(0, xcb_get_property_value_length(prop.get())));
  // The fixed header takes 12 bytes, with the number of settings at offset 8.
  if (len < 12) return std::nullopt;
  // The data is in the byte order its first byte states, not necessarily this machine's, so
  // numbers are put together byte by byte: 00 02 is 2 with the high byte first, else 512.
  const bool msb = p[0] == 1;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return msb ? (p[at] << 8 | p[at + 1]) : (p[at] | p[at + 1] << 8);
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return msb ? (std::uint32_t(p[at]) << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3])
               : (p[at] | p[at + 1] << 8 | p[at + 2] << 16 | std::uint32_t(p[at + 3]) << 24);
  };
  // Names and strings are padded to a multiple of four: the 23 bytes of "Gdk/WindowScalingFactor"
  // take up 24.
  auto pad4 = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
  const std::uint32_t count = u32(8);
  std::size_t at = 12;
  // The count comes from the property itself, so the length is tested too; the walk also stops
  // when a skipped value ends beyond the data.
  for (std::uint32_t i = 0; i < count && at + 4 <= len; ++i) {
    const std::uint8_t type = p[at];
    const std::size_t name_len = u16(at + 2);
    at += 4;
    // Covers the padded name and the four bytes of the serial before either is passed over.
    if (at + pad4(name_len) + 4 > len) return std::nullopt;
    std::string_view name(reinterpret_cast<const char*>(p + at), name_len);
    at += pad4(name_len) + 4;  // the name, then the last-change serial
    if (type == 0) {           // integer
      if (at + 4 > len) return std::nullopt;
      const auto value = static_cast<std::int32_t>(u32(at));
      if (name == "Gdk/WindowScalingFactor") return value >= 1 ? value : 1;
      at += 4;
    } else if (type == 1) {  // string
      if (at + 4 > len) return std::nullopt;
      at += 4 + pad4(u32(at));
    } else if (type == 2) {  // colour
      at += 8;
    } else {
      // The size of an unknown type is unknown, so the next setting could not be found.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

double x11_scale_factor() {
  // Checked before connecting, so a set GDK_SCALE needs no X server. Otherwise a connection is
  // opened for this call alone, and without a server the factor is 1.
  if (auto env = gdk_scale_env()) return *env;
  X11Display display;
  auto conn = display.use();
  return conn ? x11_scale_factor(conn->c, conn->screen_number) : 1;
}

double x11_scale_factor(xcb_connection_t* c, int screen_number) {
  if (auto env = gdk_scale_env()) return *env;
  auto v = xsettings_scale(c, screen_number);
  drain(c);
  return v.value_or(1);
}

std::optional<Monitor> X11MonitorSource::primary() {
  auto conn = display_->use();
  if (!conn) return std::nullopt;
  xcb_connection_t* c = conn->c;
  // One factor holds for the whole screen, so it applies to whichever monitor is chosen below.
  const double scale = x11_scale_factor(c, conn->screen_number);
  const xcb_window_t root = conn->screen->root;
  // RandR's primary output, else its first active one, else the whole screen. A request of an
  // extension the server lacks would close the connection that every X11 source shares.
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  const bool has_randr = randr && randr->present;
  Reply<xcb_randr_get_output_primary_reply_t> prim(nullptr, &std::free);
  Reply<xcb_randr_get_screen_resources_current_reply_t> res(nullptr, &std::free);
  if (has_randr) {
    prim =
        own(xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
    res = own(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
  }
  if (res) {
    auto* outs = xcb_randr_get_screen_resources_current_outputs(res.get());
    int n = xcb_randr_get_screen_resources_current_outputs_length(res.get());
    std::vector<xcb_randr_output_t> order;
    // The primary output comes first and appears again in the full list. The repeat is reached
    // only when the first look found it unusable, and then changes nothing.
    if (prim && prim->output) order.push_back(prim->output);
    for (int i = 0; i < n; ++i) order.push_back(outs[i]);
    for (auto o : order) {
      auto oi = own(xcb_randr_get_output_info_reply(
          c, xcb_randr_get_output_info(c, o, res->config_timestamp), nullptr));
      // An output without a crtc shows no picture, so it has no position or size to report.
      if (!oi || !oi->crtc) continue;
      auto ci = own(xcb_randr_get_crtc_info_reply(
          c, xcb_randr_get_crtc_info(c, oi->crtc, res->config_timestamp), nullptr));
      if (!ci || ci->width == 0 || ci->height == 0) continue;
      drain(c);
      return Monitor{static_cast<double>(ci->x), static_cast<double>(ci->y),
                     static_cast<double>(ci->width), static_cast<double>(ci->height), scale};
    }
  }
  drain(c);
  // Separates a server without a usable RandR answer, where the whole screen stands in, from a
  // connection that broke on the way.
  if (xcb_connection_has_error(c)) return std::nullopt;
  return Monitor{0, 0, static_cast<double>(conn->screen->width_in_pixels),
                 static_cast<double>(conn->screen->height_in_pixels), scale};
}

// Opens a connection when no working one exists, so the answer can change from call to call as the
// server comes and goes.
bool X11ScreenAccess::preflight() { return display_->use().has_value(); }

}  // namespace desktop
