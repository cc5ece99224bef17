/*
 * Builds one GTK window around a WebKit view, links the page to the application through a script
 * bridge, and keeps that view on the application's own origin. build() must run first, on the main
 * thread: it makes the widgets, connects the signals and sets alive_, without which the setters
 * refuse to work. Later calls may come from other threads; on_main runs them at once or posts them
 * to the main thread. GTK and WebKit signals come back through static handlers that take the
 * window as a bare pointer, update the atomic flags and tell the core. on_destroy ends it by
 * clearing alive_ and then the widget pointers. mu_ guards the parts of cfg_ that change after
 * construction, while the flags are read without it.
 */
#include "shell/gtk/gtk_window.hpp"

#include <cstdlib>

#include "build_settings.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "shell/app_core.hpp"
#include "shell/geometry.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kLog = "app_lib::shell";

// A hidden page keeps its timers and its web process at full rate.
void keep_running_when_hidden(WebKitSettings* settings) {
  static const char* const kOff[] = {
      "HiddenPageDOMTimerThrottling", "HiddenPageDOMTimerThrottlingAutoIncreases",
      "PageVisibilityBasedProcessSuppression", "DOMTimersThrottling"};
  // Features are found by identifier at run time, so a name that the installed WebKit does not
  // know matches nothing and is passed over without an error.
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    for (const char* id : kOff)
      if (g_strcmp0(webkit_feature_get_identifier(f), id) == 0)
        webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(all);
}

}  // namespace

// Does not destroy the GTK widgets. Their signal handlers hold a bare pointer to this object, so
// it has to live until on_destroy has run.
GtkWin::~GtkWin() = default;

// The gate for calls that may come from any thread. On the main thread fn has finished when this
// returns. Elsewhere success means only that fn was queued, and nothing reports what it did. fn
// must therefore capture its arguments by value. The posted path needs a window owned by a
// shared_ptr, or shared_from_this throws.
Result GtkWin::on_main(std::function<void(GtkWin&)> fn) {
  // alive_ is false before build() has succeeded as well as after on_destroy, so both cases end
  // here with an error.
  if (!alive_) return std::unexpected("window not found: " + cfg_.label);
  if (b_->on_main_thread()) {
    fn(*this);
    return {};
  }
  // The shared pointer keeps the object, not its GTK window, until the posted call runs. The
  // window can be destroyed in between, which is why alive_ is tested again there: win_ and view_
  // are null by then.
  auto self = shared_from_this();
  b_->post([self, fn = std::move(fn)] {
    if (self->alive_) fn(*self);
  });
  return {};
}

// Turns the stored sizes and limits into GTK geometry hints. Runs on the main thread, and again
// after each change to a size or limit, since the hints replace the former ones as a whole.
void GtkWin::apply_geometry() {
  // A copy taken under mu_, because set_size and set_limits may be writing these fields from
  // another thread. The caller must not hold mu_ here, as it is not recursive.
  WindowConfig c = config();
  GdkGeometry g{};
  int mask = 0;
  if (!c.resizable) {
    // A window of fixed size keeps exactly the size it is given: equal minimum and maximum.
    // (GTK's own fixed size, gtk_window_set_resizable(FALSE), would follow the page's natural
    // size instead and could never be made smaller than that.)
    g.min_width = g.max_width = geometry::size(c.width);
    g.min_height = g.max_height = geometry::size(c.height);
    mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (c.min_width || c.min_height) {
    // One limit is enough to set the hint, and the missing side falls back to 0, which limits
    // nothing.
    g.min_width = geometry::clamp_int(c.min_width.value_or(0), 0, geometry::kMaxSize);
    g.min_height = geometry::clamp_int(c.min_height.value_or(0), 0, geometry::kMaxSize);
    mask |= GDK_HINT_MIN_SIZE;
  }
  // Checked apart from the minimum, so a resizable window can have both bits in the mask. With
  // max_width 800 and no max_height the maximum becomes 800 by G_MAXSHORT (32767), leaving the
  // height free in practice. The lower bound of 1 keeps a zero or negative maximum from reaching
  // GTK.
  if (c.resizable && (c.max_width || c.max_height)) {
    g.max_width = geometry::clamp_int(c.max_width.value_or(G_MAXSHORT), 1, G_MAXSHORT);
    g.max_height = geometry::clamp_int(c.max_height.value_or(G_MAXSHORT), 1, G_MAXSHORT);
    mask |= GDK_HINT_MAX_SIZE;
  }
  // With no limits the mask is 0 and the pointer null, which drops hints set earlier. This is how
  // clearing the last limit takes effect.
  gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, mask ? &g : nullptr,
                                GdkWindowHints(mask));
}

// Makes the window, then the bridge, then the view that uses it, and loads the page last, when all
// handlers are in place. On failure the half-made window is destroyed and alive_ stays false.
Result GtkWin::build() {
  GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  win_ = GTK_WIDGET(w);
  gtk_window_set_title(w, cfg_.title.c_str());
  gtk_window_set_default_size(w, geometry::size(cfg_.width), geometry::size(cfg_.height));
  apply_geometry();
  gtk_window_set_resizable(w, TRUE);  // a fixed size comes from the hints (apply_geometry)
  gtk_window_set_decorated(w, cfg_.decorations);
  gtk_window_set_deletable(w, cfg_.closable);
  gtk_window_set_keep_above(w, cfg_.always_on_top);
  if (cfg_.visible_on_all_workspaces) gtk_window_stick(w);
  gtk_window_set_skip_taskbar_hint(w, cfg_.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, cfg_.skip_taskbar);
  gtk_window_set_focus_on_map(w, cfg_.focus);
  gtk_window_set_accept_focus(w, cfg_.focusable);
  // GTK has no switch for the minimize or maximize button alone. The type hint asks the window
  // manager for a kind of window that often lacks them, so turning off either one can affect both.
  if (!cfg_.maximizable || !cfg_.minimizable)
    gtk_window_set_type_hint(
        w, cfg_.decorations ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_UTILITY);
  if (cfg_.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  // Both coordinates are needed; one alone is ignored.
  if (cfg_.x && cfg_.y)
    gtk_window_move(w, geometry::position(*cfg_.x), geometry::position(*cfg_.y));
  if (cfg_.transparent) {
    // The visual has to be set before the window is realized. Without an RGBA visual the window
    // keeps its ordinary one. The view has its own background, which is cleared further down.
    GdkScreen* screen = gtk_widget_get_screen(win_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win_, visual);
    gtk_widget_set_app_paintable(win_, TRUE);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The null world name means the page's normal script world, where the injected script runs too.
  // Connecting the signal afterwards loses no message, since no view uses this manager yet.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "marlix",
                                                                              nullptr)) {
    g_object_unref(ucm);
    // on_destroy is not connected yet, so win_ has to be reset by hand.
    gtk_widget_destroy(win_);
    win_ = nullptr;
    return std::unexpected("the page bridge could not be registered");
  }
  g_signal_connect(ucm, "script-message-with-reply-received::marlix", G_CALLBACK(on_message), this);
  // URL patterns name no port; the script itself compares the whole origin.
  std::string allow_pattern = b_->origin();
  if (auto colon = allow_pattern.rfind(':');
      colon != std::string::npos && colon > allow_pattern.find("://"))
    allow_pattern.erase(colon);
  allow_pattern += "/*";
  const gchar* allow[] = {allow_pattern.c_str(), nullptr};
  // The script carries secret_, which handle_message later expects in each call. It goes into the
  // top frame only, before the page's own scripts run, so they find the bridge ready and frames
  // get none.
  std::string src = bridge_script(b_->origin(), cfg_.label, secret_, b_->page_servers());
  WebKitUserScript* script =
      webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", b_->web_context(),
                                       "user-content-manager", ucm, nullptr));
  // The view holds its own reference to the manager, so this one can go.
  g_object_unref(ucm);
  WebKitSettings* s = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
#ifdef MARLIX_TEST_HOOKS
  // Tests drive the pages through WebKit's inspector; only a test build has it.
  if (std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER") || std::getenv("WEBKIT_INSPECTOR_SERVER") ||
      std::getenv("MARLIX_DEVTOOLS"))
    webkit_settings_set_enable_developer_extras(s, TRUE);
#endif
  if (b_->rendering() == Rendering::Software)
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!cfg_.background_throttling) keep_running_when_hidden(s);
  if (cfg_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win_), box_);

  g_signal_connect(win_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(win_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(win_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(win_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(win_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(win_, "show", G_CALLBACK(on_show), this);
  g_signal_connect(win_, "hide", G_CALLBACK(on_hide), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_crash), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  // Has to come before rebuild_menu, which does nothing while alive_ is false, and after box_
  // exists, since the menu bar is put into it.
  alive_ = true;
  rebuild_menu();
  // Shows the contents but not the window, so a window configured as hidden stays hidden until
  // show().
  gtk_widget_show_all(box_);
  webkit_web_view_load_uri(view_, b_->address_for(cfg_.url).c_str());
  if (cfg_.visible) {
    if (cfg_.focus)
      gtk_window_present(w);
    else
      gtk_widget_show(win_);
  }
  return {};
}

// Builds the bar anew from the host's current menu. The old bar is removed first, or the box would
// hold two. A window configured without decorations gets no bar. Main thread only.
void GtkWin::rebuild_menu() {
  if (!alive_) return;
  if (menu_bar_) {
    menu_bar_->remove();
    menu_bar_.reset();
  }
  if (!cfg_.decorations) return;
  MenuActions actions;
  // The actions hold a bare this, so the bar must not outlive the window that owns it through
  // menu_bar_.
  actions.activate = [this](const std::string& id) { b_->menu_activate(id); };
  actions.checked = [this](const std::string& id) { return b_->menu_checked(id); };
  actions.toggled = [this](const std::string& id, bool on) { b_->menu_toggled(id, on, *this); };
  actions.standard = [this](StandardItem item) { run_standard(item); };
  menu_bar_ = MenuBar::build(GTK_WINDOW(win_), GTK_BOX(box_), b_->menu(), std::move(actions));
}

// Acts on this window or its view directly, without on_main, so it must be called on the main
// thread.
void GtkWin::run_standard(StandardItem item) {
  if (!alive_) return;
  GtkWindow* gw = GTK_WINDOW(win_);
  switch (item) {
    case StandardItem::About: {
      auto core = b_->core();
      if (!core) return;
      const auto& pkg = core->context.package;
      gtk_show_about_dialog(gw, "program-name", build_settings::kAppName, "version",
                            pkg.version.c_str(), "comments", pkg.description.c_str(), nullptr);
      return;
    }
    case StandardItem::Undo:
      return webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_UNDO);
    case StandardItem::Redo:
      return webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_REDO);
    case StandardItem::Cut:
      return webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_CUT);
    case StandardItem::Copy:
      return webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY);
    case StandardItem::Paste:
      return webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_PASTE);
    case StandardItem::SelectAll:
      return webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case StandardItem::Minimize:
      return gtk_window_iconify(gw);
    case StandardItem::Zoom:
      if (gtk_window_is_maximized(gw))
        gtk_window_unmaximize(gw);
      else
        gtk_window_maximize(gw);
      return;
    case StandardItem::Fullscreen: {
      // The state is read from the GDK window instead of a flag kept here, so it is right even
      // when the window manager changed it. Before the window is realized there is no GDK window,
      // and that counts as not fullscreen.
      GdkWindow* gdk = gtk_widget_get_window(win_);
      if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(gw);
      else
        gtk_window_fullscreen(gw);
      return;
    }
    case StandardItem::CloseWindow:
      // Goes through delete-event like a click on the close button, so the core can still veto it
      // in on_delete.
      return gtk_window_close(gw);
  }
}

void GtkWin::sync_check(const std::string& id, bool on) {
  if (!alive_ || !menu_bar_) return;
  menu_bar_->sync_check(id, on);
}

Result GtkWin::show() {
  return on_main([](GtkWin& w) { gtk_widget_show(w.win_); });
}
Result GtkWin::hide() {
  return on_main([](GtkWin& w) { gtk_widget_hide(w.win_); });
}
// Asks for a close: on_delete lets the core veto it. destroy() below skips that question and goes
// straight to on_destroy.
Result GtkWin::close() {
  return on_main([](GtkWin& w) { gtk_window_close(GTK_WINDOW(w.win_)); });
}
Result GtkWin::destroy() {
  return on_main([](GtkWin& w) { gtk_widget_destroy(w.win_); });
}
Result GtkWin::set_focus() {
  return on_main(
      [](GtkWin& w) { gtk_window_present_with_time(GTK_WINDOW(w.win_), GDK_CURRENT_TIME); });
}
Result GtkWin::unminimize() {
  return on_main([](GtkWin& w) { gtk_window_deiconify(GTK_WINDOW(w.win_)); });
}
// Runs in whatever page is loaded, without the origin check of deliver_event. No callback is
// passed, so a script's result or error is not reported.
Result GtkWin::eval(const std::string& script) {
  return on_main([script](GtkWin& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}
// The new size is stored even when the window is gone and the call returns an error. The lock ends
// before on_main, because on the main thread apply_geometry runs at once and takes mu_ again
// through config(); holding it would deadlock.
Result GtkWin::set_size(double width, double height) {
  {
    std::lock_guard lock(mu_);
    cfg_.width = width;
    cfg_.height = height;
  }
  return on_main([width, height](GtkWin& w) {
    // The hints must change before the resize. A fixed window going from 400 by 300 to 600 by 500
    // still has a minimum and maximum of 400 by 300, which would hold the resize back.
    w.apply_geometry();  // a window of fixed size moves its hints along
    gtk_window_resize(GTK_WINDOW(w.win_), geometry::size(width), geometry::size(height));
  });
}
Result GtkWin::set_position(double x, double y) {
  {
    std::lock_guard lock(mu_);
    cfg_.x = x;
    cfg_.y = y;
  }
  return on_main([x, y](GtkWin& w) {
    gtk_window_move(GTK_WINDOW(w.win_), geometry::position(x), geometry::position(y));
  });
}
Result GtkWin::set_min_size(std::optional<double> mw, std::optional<double> mh) {
  return set_limits(cfg_.min_width, cfg_.min_height, mw, mh);
}
Result GtkWin::set_max_size(std::optional<double> mw, std::optional<double> mh) {
  return set_limits(cfg_.max_width, cfg_.max_height, mw, mh);
}
// w_field and h_field refer to members of cfg_ and are written only under mu_. An empty value
// removes that limit. For a window that is not resizable the limits are stored but have no effect,
// as apply_geometry uses its size alone.
Result GtkWin::set_limits(std::optional<double>& w_field, std::optional<double>& h_field,
                          std::optional<double> w, std::optional<double> h) {
  {
    std::lock_guard lock(mu_);
    w_field = w;
    h_field = h;
  }
  return on_main([](GtkWin& win) { win.apply_geometry(); });
}
Result GtkWin::set_always_on_top(bool on) {
  return on_main([on](GtkWin& w) { gtk_window_set_keep_above(GTK_WINDOW(w.win_), on); });
}
Result GtkWin::set_visible_on_all_workspaces(bool on) {
  return on_main([on](GtkWin& w) {
    if (on)
      gtk_window_stick(GTK_WINDOW(w.win_));
    else
      gtk_window_unstick(GTK_WINDOW(w.win_));
  });
}
Result GtkWin::set_decorations(bool on) {
  return on_main([on](GtkWin& w) { gtk_window_set_decorated(GTK_WINDOW(w.win_), on); });
}
// The request brings no GDK event, so the pointer's present position in root coordinates and
// button 1 stand in for one. Without a seat or pointer no drag begins, yet the caller still gets
// success.
Result GtkWin::start_dragging() {
  return on_main([](GtkWin& w) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.win_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.win_), 1, x, y, GDK_CURRENT_TIME);
  });
}

// The view may be asked only on the main thread. Elsewhere, or without a live window, the answer
// is the configured address, which can differ from the page now shown and may be just a path.
std::string GtkWin::url() const {
  if (!alive_ || !b_->on_main_thread() || !view_) {
    std::lock_guard lock(mu_);
    return cfg_.url;
  }
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

// Accepts a call only when the view is on our origin and parse_bridge_message accepts the text
// with this window's secret. Every path returns TRUE, which tells WebKit that the reply is dealt
// with here, now or later.
bool GtkWin::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* page = webkit_web_view_get_uri(view_);
  char* raw = jsc_value_to_json(value, 0);
  std::string json = raw ? raw : "";
  g_free(raw);
  std::optional<BridgeCall> call;
  if (page && on_origin(page, b_->origin())) call = parse_bridge_message(json, secret_);
  if (!call) {
    // Counted, and written at most once a minute per window: a page posting in a loop would
    // otherwise rotate the start of the session out of the log.
    if (auto n = refused_.note(report_limit::Counter::Clock::now())) {
      if (*n == 1)
        MLOG_WARN(kLog, "refused a page message in window {}", cfg_.label);
      else
        MLOG_WARN(kLog, "refused {} page messages in window {} since the last report", *n,
                  cfg_.label);
    }
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  auto core = b_->core();
  if (!core) {
    webkit_script_message_reply_return_error_message(reply, "the application is ending");
    return TRUE;
  }
  // The answer may come after this handler has returned, so the reply and its script context are
  // held until then. send releases both, so the callback has to run exactly once: never would leak
  // them, twice would release them too often.
  webkit_script_message_reply_ref(reply);
  JSCContext* jctx = jsc_value_get_context(value);
  g_object_ref(jctx);
  // The callback takes the host and not this, so an answer does not depend on the window still
  // existing.
  WindowHost* b = b_;
  Invoke inv(call->command, std::move(call->args), cfg_.label,
             [b, reply, jctx](bool ok, const Json& v) {
               // v is a reference that may be gone by the time a posted send runs, so it becomes
               // text at once. The script value itself is made in send, on the main thread.
               auto text = std::make_shared<std::string>(bridge_answer(ok, v));
               auto send = [reply, jctx, text] {
                 JSCValue* r = jsc_value_new_string(jctx, text->c_str());
                 webkit_script_message_reply_return_value(reply, r);
                 g_object_unref(r);
                 webkit_script_message_reply_unref(reply);
                 g_object_unref(jctx);
               };
               if (b->on_main_thread())
                 send();
               else
                 b->post(send);
             });
  core->route_invoke(std::move(inv));
  return TRUE;
}

gboolean GtkWin::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
  return static_cast<GtkWin*>(self)->handle_message(value, reply);
}

// TRUE keeps the window open; FALSE lets GTK destroy it, which leads to on_destroy. Without a core
// nobody can veto.
gboolean GtkWin::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
  // Handling the event may drop the last outside reference to the window, which is still in use
  // here.
  auto keep = w->shared_from_this();
  auto core = w->b_->core();
  bool vetoed = core && core->window_event(*w, WindowEventKind::CloseRequested);
  return vetoed ? TRUE : FALSE;
}

// GTK can emit destroy more than once, so the alive_ test lets the teardown happen a single time.
// alive_ is cleared before the core hears of it, so calls made in response fail in on_main instead
// of reaching dying widgets.
void GtkWin::on_destroy(GtkWidget*, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
  std::shared_ptr<GtkWin> keep;
  try {
    // The fields below are written after the core was told, when the owner may already have let
    // go. If no shared_ptr owns the window, keep stays empty and the teardown goes on.
    keep = w->shared_from_this();
  } catch (const std::bad_weak_ptr&) {
  }
  if (!w->alive_) return;
  w->alive_ = false;
  w->visible_ = w->focused_ = false;
  // GTK is already taking down the bar's widgets along with the window, so the bar must not touch
  // them afterwards.
  if (w->menu_bar_) w->menu_bar_->forget_widgets();
  auto core = w->b_->core();
  if (core) core->window_event(*w, WindowEventKind::Destroyed);
  w->win_ = nullptr;
  w->view_ = nullptr;
  w->box_ = nullptr;
}

gboolean GtkWin::on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
  // Set before the event, so a listener that asks is_focused() sees the new value. FALSE lets
  // GTK's own focus handling go on; on_focus_out does the same.
  w->focused_ = true;
  if (auto core = w->b_->core()) core->window_event(*w, WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkWin::on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
  w->focused_ = false;
  if (auto core = w->b_->core()) core->window_event(*w, WindowEventKind::Blurred);
  return FALSE;
}

gboolean GtkWin::on_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
  // The state is a set of bits: a minimized window may be maximized as well, so only the one bit
  // is tested.
  w->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// visible_ follows the signals and not the calls to show() and hide(), so it is also right for the
// window that build() shows itself.
void GtkWin::on_show(GtkWidget*, gpointer p) { static_cast<GtkWin*>(p)->visible_ = true; }
void GtkWin::on_hide(GtkWidget*, gpointer p) { static_cast<GtkWin*>(p)->visible_ = false; }

void GtkWin::on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
  const char* uri = webkit_web_view_get_uri(view);
  // Committed is the point where the view has taken on the new address, so a page reached through
  // redirects is judged by where it ended.
  if (ev == WEBKIT_LOAD_COMMITTED && uri && !on_origin(uri, w->b_->origin()) &&
      g_strcmp0(uri, "about:blank") != 0) {
    // A top-level document of another origin (a data: address the policy let through for
    // frames): the window goes back to its own page.
    MLOG_WARN(kLog, "window {} left its origin ({}); loading its page again", w->cfg_.label,
              log_text::address(uri));
    webkit_web_view_stop_loading(view);
    webkit_web_view_load_uri(view, w->b_->address_for(w->cfg_.url).c_str());
    return;
  }
  if (ev != WEBKIT_LOAD_FINISHED) return;
  // The label and the path: the query may carry a prompt's or recap's whole payload.
  MLOG_DEBUG(kLog, "page loaded: {} {}", w->cfg_.label, log_text::address(uri ? uri : ""));
}

// Our pages stay in their windows; a link to anything else goes to the system's opener (the
// browser, the mail client) when the user clicked it, and is dropped otherwise.
gboolean GtkWin::on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = raw ? raw : "";
  // Blank and data documents (frames; they get no bridge) and our own blobs are the page's
  // own business. A top-level one of these is sent back in on_load.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (url == "about:blank" || url == "about:srcdoc" || url.starts_with("data:") ||
       (url.starts_with("blob:") && on_origin(url.substr(5), w->b_->origin()))))
    return FALSE;
  Navigation what = decide_navigation(url, w->b_->origin());
  // Staying applies to navigation within the view only. A new-window request for one of our own
  // pages is ignored below, with no log line and nothing opened.
  if (what == Navigation::Stay && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  if (what == Navigation::OpenOutside)
    w->navigate_outside(url, webkit_navigation_action_is_user_gesture(action));
  else if (what == Navigation::Refuse)
    MLOG_WARN(kLog, "navigation refused in window {}: {}", w->cfg_.label, log_text::address(url));
  return TRUE;
}

// Opens the address only after a user's click, with a core and an opener present and the address
// allowed by the capability; if one is missing, the link is logged and dropped.
void GtkWin::navigate_outside(const std::string& url, bool user_gesture) {
  auto core = b_->core();
  if (!user_gesture || !core || !core->services.opener ||
      !core->context.capability.address_allowed(url)) {
    MLOG_WARN(kLog, "navigation refused in window {}: {}", cfg_.label, log_text::address(url));
    return;
  }
  MLOG_INFO(kLog, "link of window {} opened outside: {}", cfg_.label, log_text::address(url));
  auto opener = core->services.opener;
  // The opener may block, so it runs off the main thread. url is captured by value because the
  // reference ends with this call, and a failure can only be logged.
  core->spawn_blocking([opener, url] {
    if (auto r = opener->open_url(url); !r)
      MLOG_WARN(kLog, "opening {} failed: {}", log_text::address(url),
                log_text::escaped(r.error(), 300));
  });
}

// window.open and target=_blank never make a web view of their own (decide-policy above
// has handed the address to the opener already).
GtkWidget* GtkWin::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The script is built on the caller's thread, but the origin is tested when it is about to run,
// since the view may have moved on while the call was queued. An event dropped there still counts
// as success for the caller.
Result GtkWin::deliver_event(const std::string& event, const Json& payload,
                             const std::string& source_label) {
  std::string script = dispatch_script(event, payload, source_label);
  return on_main([script](GtkWin& w) {
    const char* uri = webkit_web_view_get_uri(w.view_);
    if (!uri || !on_origin(uri, w.b_->origin())) return;  // events are for our pages only
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkWin::on_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
  MLOG_WARN(kLog, "web process of window {} ended ({}); loading the page again", w->cfg_.label,
            static_cast<int>(reason));
  // Reloads the address the view was on, not the configured start page, and WebKit starts a new
  // web process for it.
  webkit_web_view_reload(view);
}

}  // namespace shell::gtk
