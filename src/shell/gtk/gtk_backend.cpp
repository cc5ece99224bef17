#include "shell/gtk/backend.hpp"

#include "build_settings.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "shell/app_core.hpp"
#include "shell/assets.hpp"
#include "shell/geometry.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/glib_log.hpp"
#include "shell/gtk/identity.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/gtk/render_policy.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/status_icon.hpp"
#include "shell/gtk/web_context.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <thread>

namespace shell::gtk {

namespace {

constexpr const char* kLog = "app_lib::shell";
constexpr const char* kSchemeOrigin = kAppOrigin;

class GtkBackendImpl;

// Without DBUS_SESSION_BUS_ADDRESS (an X session without a bus, CI under Xvfb) GLib finds the
// bus by running "dbus-launch --autolaunch" and reading its output until the pipe closes. When
// that happens on a GLib worker while WebKit starts its helper processes, a helper can inherit
// the pipe's other end and the read never ends: the main thread, waiting for the bus, hangs
// before any window is built (seen after a restart). The address is therefore found here, once,
// before any process is spawned, and kept in the environment, where a restart finds it too.
void settle_session_bus() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (address) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
    g_free(address);
  } else {
    g_clear_error(&err);  // no session bus at all: GLib's callers report it themselves
  }
}

gboolean run_posted(gpointer p) {
  auto* fn = static_cast<std::function<void()>*>(p);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    MLOG_ERROR(kLog, "main-thread task failed: {}", e.what());
  } catch (...) {
    MLOG_ERROR(kLog, "main-thread task failed: {}", "<unbekannt>");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer p) { delete static_cast<std::function<void()>*>(p); }

// A hidden page keeps its timers and its web process at full rate.
void keep_running_when_hidden(WebKitSettings* settings) {
  static const char* const kOff[] = {"HiddenPageDOMTimerThrottling",
                                     "HiddenPageDOMTimerThrottlingAutoIncreases",
                                     "PageVisibilityBasedProcessSuppression", "DOMTimersThrottling"};
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    for (const char* id : kOff)
      if (g_strcmp0(webkit_feature_get_identifier(f), id) == 0)
        webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(all);
}

class GtkWin;

// What a window asks of the backend that made it. Every call except post() and on_main_thread()
// is made on the main thread.
class WindowHost {
 public:
  virtual std::shared_ptr<AppCore> core() const = 0;
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // The origin of the pages and the address of a page (a path of the pages, or a whole address).
  virtual const std::string& origin() const = 0;
  virtual std::string address_for(const std::string& url) const = 0;
  virtual const Json& page_servers() const = 0;
  virtual WebKitWebContext* web_context() const = 0;
  virtual Rendering rendering() const = 0;
  // The menu bar's model and the items' shared state; `from` is the window whose bar the user
  // toggled an item in, the other windows' bars follow it.
  virtual const std::vector<MenuItem>& menu() const = 0;
  virtual void menu_activate(const std::string& id) = 0;
  virtual std::optional<bool> menu_checked(const std::string& id) const = 0;
  virtual void menu_toggled(const std::string& id, bool on, const GtkWin& from) = 0;

 protected:
  ~WindowHost() = default;
};

class GtkCheck : public CheckHandle {
 public:
  GtkCheck(GtkBackendImpl* b, std::string id, bool on) : b_(b), id_(std::move(id)), on_(on) {}
  void set_checked(bool checked) override;
  bool is_checked() const override { return on_; }
  void set_from_widget(bool on) { on_ = on; }

 private:
  GtkBackendImpl* b_;
  std::string id_;
  std::atomic<bool> on_;
};

class GtkWin : public Window, public std::enable_shared_from_this<GtkWin> {
 public:
  GtkWin(WindowHost* b, WindowConfig cfg) : b_(b), cfg_(std::move(cfg)), secret_(new_secret()) {}
  ~GtkWin() override;

  Result build();
  void rebuild_menu();
  void sync_check(const std::string& id, bool on);
  void run_standard(StandardItem item);

  std::string label() const override { return cfg_.label; }
  Result show() override;
  Result hide() override;
  Result close() override;
  Result destroy() override;
  Result set_focus() override;
  Result unminimize() override;
  Result eval(const std::string& script) override;
  Result deliver_event(const std::string& event, const Json& payload,
                       const std::string& source_label) override;
  Result set_size(double width, double height) override;
  Result set_position(double x, double y) override;
  Result set_min_size(std::optional<double> w, std::optional<double> h) override;
  Result set_max_size(std::optional<double> w, std::optional<double> h) override;
  Result set_always_on_top(bool on) override;
  Result set_visible_on_all_workspaces(bool on) override;
  Result set_decorations(bool on) override;
  Result start_dragging() override;
  bool is_visible() const override { return visible_; }
  bool is_focused() const override { return focused_; }
  bool is_minimized() const override { return minimized_; }
  bool alive() const { return alive_; }
  std::string url() const override;
  WindowConfig config() const override {
    std::lock_guard lock(mu_);
    return cfg_;
  }

  GtkWidget* widget() const { return win_; }
  WebKitWebView* view() const { return view_; }

 private:
  // Runs fn on the main thread (now when already there); fails when the window is gone.
  Result on_main(std::function<void(GtkWin&)> fn);
  void apply_geometry();
  Result set_limits(std::optional<double>& w_field, std::optional<double>& h_field,
                    std::optional<double> w, std::optional<double> h);
  bool handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_show(GtkWidget*, gpointer self);
  static void on_hide(GtkWidget*, gpointer self);
  static void on_load(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_crash(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                            gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  void navigate_outside(const std::string& url, bool user_gesture);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                             gpointer self);

  WindowHost* b_;
  mutable std::mutex mu_;
  WindowConfig cfg_;
  std::string secret_;
  GtkWidget* win_ = nullptr;
  GtkWidget* box_ = nullptr;
  std::unique_ptr<MenuBar> menu_bar_;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> alive_{false}, visible_{false}, focused_{false}, minimized_{false};
};

class GtkBackendImpl : public Backend, public WindowHost {
 public:
  explicit GtkBackendImpl(Options o) : opts_(std::move(o)), main_id_(std::this_thread::get_id()) {
    // The development server is a build setting, and only ever a server on this machine:
    // whatever it serves gets the whole bridge.
    if (!opts_.dev_url.empty()) {
      auto dev = loopback_dev_origin(opts_.dev_url);
      if (!dev)
        std::fprintf(stderr, "the development server %s is not a loopback http address; "
                             "the embedded pages are used\n", opts_.dev_url.c_str());
      opts_.dev_url = dev.value_or("");
    }
    origin_ = opts_.dev_url.empty() ? kSchemeOrigin : origin_of(opts_.dev_url);
#ifndef MARLIX_TEST_HOOKS
    // A release build never offers its pages to WebKit's remote inspector.
    for (const char* v : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) ::unsetenv(v);
#else
    // The window tests run their fake servers on ports of their own and name them here; the
    // pages then use them in place of the addresses built into the export. Loopback only.
    for (auto [var, key] : {std::pair{"MARLIX_TEST_KNOWLEDGE_URL", "knowledge"},
                            std::pair{"MARLIX_TEST_CONTROL_PLANE_URL", "controlPlane"}}) {
      const char* v = std::getenv(var);
      if (!v || !*v) continue;
      if (auto origin = loopback_dev_origin(v))
        page_servers_[key] = *origin;
      else
        std::fprintf(stderr, "%s is not a loopback http address; the pages keep their own\n", var);
    }
#endif
  }
  ~GtkBackendImpl() override = default;

  void attach(std::weak_ptr<AppCore> core) override { core_ = std::move(core); }

  bool claim_instance() override {
    auto core = core_.lock();
    std::string id = core ? core->context.package.identifier : "marlix";
    auto path = opts_.instance_socket.empty() ? SingleInstance::default_path(id)
                                              : std::filesystem::path(opts_.instance_socket);
    instance_ = std::make_unique<SingleInstance>(path);
    // A start at login while Marlix already runs leaves its windows as they are.
    bool at_login = core && std::find(core->args.begin(), core->args.end(), "--autostart") != core->args.end();
    // A start from the launcher carries its startup id: this process ends before it has a
    // window, so the running one completes it (else the launcher shows "starting" until it
    // gives up).
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    return instance_->claim(!at_login, startup_id ? startup_id : "");
  }

  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& cfg) override {
    if (!ctx_) return std::unexpected("the window system is not running");
    if (!on_origin(address_for(cfg.url), origin_))
      return std::unexpected("a window shows only the application's own pages");
    auto w = std::make_shared<GtkWin>(this, cfg);
    if (auto r = w->build(); !r) return std::unexpected(r.error());
    std::lock_guard lock(mu_);
    windows_.push_back(w);
    return w;
  }

  void post(std::function<void()> fn) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                    free_posted);
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_id_; }

  int run_loop(std::function<void()> ready) override {
    main_id_ = std::this_thread::get_id();
    route_glib_log();
    settle_session_bus();
    auto core = core_.lock();
    if (core) set_program_identity(core->context.package.identifier, build_settings::kAppName);
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "error: the display cannot be opened (is DISPLAY set?)\n");
      return 1;
    }
    if (core) set_window_identity(core->context.package.identifier, core->context.assets);
    core.reset();
    ctx_ = make_web_context(core_);
    rendering_ = detect_rendering();
    if (instance_ && instance_->fd() >= 0)
      instance_source_ = g_unix_fd_add(instance_->fd(), G_IO_IN, on_instance, this);
    // The session ending (SIGTERM) or Ctrl+C in a terminal: the ordinary exit path.
    for (int sig : {SIGTERM, SIGINT})
      signal_sources_.push_back(g_unix_signal_add(sig, on_signal, this));
    // The log is attached by the setup that `ready` runs: the rendering is said after it.
    post([this, ready = std::move(ready)] {
      ready();
      MLOG_INFO(kLog, "rendering: {}", rendering_ == Rendering::Software
                                            ? "no graphics card, pages drawn without compositing"
                                            : "graphics card, pages composited");
    });
    gtk_main();
    for (guint id : signal_sources_) g_source_remove(id);
    // Let the windows go before the loop is gone, so the web views store what they hold.
    for (auto& w : live_windows()) (void)w->destroy();
    for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
    if (instance_source_) g_source_remove(instance_source_);
    return code_;
  }

  void quit(int code) override {
    code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void set_menu(const std::vector<MenuItem>& bar, std::function<void(const std::string&)> on_item) override {
    menu_ = bar;
    on_item_ = std::move(on_item);
    checks_.clear();
    collect_checks(menu_);
    for (auto& w : live_windows()) w->rebuild_menu();
  }

  std::shared_ptr<CheckHandle> check_item(const std::string& id) override {
    auto it = checks_.find(id);
    return it == checks_.end() ? nullptr : it->second;
  }

  void set_status_menu(const std::vector<MenuItem>& items) override {
    auto core = core_.lock();
    if (!core || (items.empty() && !status_)) return;
    if (!status_) status_ = std::make_unique<StatusIcon>();
    status_->set(core->context.package.identifier, build_settings::kAppName, items,
                 [this](const std::string& id) { menu_activate(id); });
  }

  // Used by the windows --------------------------------------------------------------------
  std::shared_ptr<AppCore> core() const override { return core_.lock(); }
  const std::string& origin() const override { return origin_; }
  const Json& page_servers() const override { return page_servers_; }
  const std::vector<MenuItem>& menu() const override { return menu_; }
  std::optional<bool> menu_checked(const std::string& id) const override {
    auto it = checks_.find(id);
    if (it == checks_.end()) return std::nullopt;
    return it->second->is_checked();
  }
  void menu_toggled(const std::string& id, bool on, const GtkWin& from) override {
    if (auto it = checks_.find(id); it != checks_.end()) it->second->set_from_widget(on);
    for (auto& other : live_windows())
      if (other.get() != &from) other->sync_check(id, on);
  }
  void menu_activate(const std::string& id) override {
    if (on_item_) on_item_(id);
  }
  WebKitWebContext* web_context() const override { return ctx_; }
  Rendering rendering() const override { return rendering_; }

  std::string address_for(const std::string& url) const override {
    if (url.find("://") != std::string::npos) return url;
    std::string rel = url;
    while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    return (opts_.dev_url.empty() ? std::string(kSchemeOrigin) : opts_.dev_url) + "/" + rel;
  }

  std::vector<std::shared_ptr<GtkWin>> live_windows() {
    std::lock_guard lock(mu_);
    std::vector<std::shared_ptr<GtkWin>> out;
    for (auto it = windows_.begin(); it != windows_.end();) {
      if (auto w = it->lock(); w && w->alive()) {
        out.push_back(w);
        ++it;
      } else {
        it = windows_.erase(it);
      }
    }
    return out;
  }

 private:
  void collect_checks(const std::vector<MenuItem>& items) {
    for (const auto& m : items) {
      if (m.kind == MenuItem::Kind::Check) checks_[m.id] = std::make_shared<GtkCheck>(this, m.id, m.checked);
      collect_checks(m.children);
    }
  }

  static gboolean on_signal(gpointer data) {
    if (auto core = static_cast<GtkBackendImpl*>(data)->core_.lock()) core->request_exit(0);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_instance(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<GtkBackendImpl*>(data);
    auto msg = self->instance_->accept_message();
    if (msg.kind == "reopen") {
      MLOG_DEBUG(kLog, "second start: reopen");
      if (auto core = self->core_.lock()) core->run_event(RunEventKind::Reopen);
    } else if (msg.kind == "started") {
      MLOG_DEBUG(kLog, "second start at login: windows stay as they are");
    }
    if (!msg.startup_id.empty()) self->complete_startup(msg.startup_id);
    return G_SOURCE_CONTINUE;
  }

  // The other start's launch is done: the main window, when it is shown now, takes the id (so
  // the window manager treats it as that launch's window and may raise it), and the launcher is
  // told that the start is complete.
  void complete_startup(const std::string& id) {
    MLOG_DEBUG(kLog, "second start: startup {} completed", id);
    for (auto& w : live_windows())
      if (w->label() == "main" && w->is_visible() && w->widget())
        gtk_window_set_startup_id(GTK_WINDOW(w->widget()), id.c_str());
    gdk_notify_startup_complete_with_id(id.c_str());
  }

  Options opts_;
  std::string origin_;
  Json page_servers_ = Json::object();  // server addresses the pages take (window tests only)
  std::thread::id main_id_;
  std::weak_ptr<AppCore> core_;
  WebKitWebContext* ctx_ = nullptr;
  Rendering rendering_ = Rendering::Hardware;
  std::unique_ptr<SingleInstance> instance_;
  guint instance_source_ = 0;
  std::vector<guint> signal_sources_;
  std::atomic<int> code_{0};
  std::mutex mu_;
  std::vector<std::weak_ptr<GtkWin>> windows_;
  std::vector<MenuItem> menu_;
  std::function<void(const std::string&)> on_item_;
  std::map<std::string, std::shared_ptr<GtkCheck>> checks_;
  std::unique_ptr<StatusIcon> status_;
};

void GtkCheck::set_checked(bool checked) {
  on_ = checked;
  auto* b = b_;
  std::string id = id_;
  auto apply = [b, id, checked] {
    for (auto& w : b->live_windows()) w->sync_check(id, checked);
  };
  if (b->on_main_thread())
    apply();
  else
    b->post(apply);
}

// GtkWin -------------------------------------------------------------------------------------

GtkWin::~GtkWin() = default;

Result GtkWin::on_main(std::function<void(GtkWin&)> fn) {
  if (!alive_) return std::unexpected("window not found: " + cfg_.label);
  if (b_->on_main_thread()) {
    fn(*this);
    return {};
  }
  auto self = shared_from_this();
  b_->post([self, fn = std::move(fn)] {
    if (self->alive_) fn(*self);
  });
  return {};
}

void GtkWin::apply_geometry() {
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
    g.min_width = geometry::clamp_int(c.min_width.value_or(0), 0, geometry::kMaxSize);
    g.min_height = geometry::clamp_int(c.min_height.value_or(0), 0, geometry::kMaxSize);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.resizable && (c.max_width || c.max_height)) {
    g.max_width = geometry::clamp_int(c.max_width.value_or(G_MAXSHORT), 1, G_MAXSHORT);
    g.max_height = geometry::clamp_int(c.max_height.value_or(G_MAXSHORT), 1, G_MAXSHORT);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, mask ? &g : nullptr, GdkWindowHints(mask));
}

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
  if (!cfg_.maximizable || !cfg_.minimizable)
    gtk_window_set_type_hint(w, cfg_.decorations ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_UTILITY);
  if (cfg_.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (cfg_.x && cfg_.y) gtk_window_move(w, geometry::position(*cfg_.x), geometry::position(*cfg_.y));
  if (cfg_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win_, visual);
    gtk_widget_set_app_paintable(win_, TRUE);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "marlix", nullptr)) {
    g_object_unref(ucm);
    gtk_widget_destroy(win_);
    win_ = nullptr;
    return std::unexpected("the page bridge could not be registered");
  }
  g_signal_connect(ucm, "script-message-with-reply-received::marlix", G_CALLBACK(on_message), this);
  // URL patterns name no port; the script itself compares the whole origin.
  std::string allow_pattern = b_->origin();
  if (auto colon = allow_pattern.rfind(':'); colon != std::string::npos && colon > allow_pattern.find("://"))
    allow_pattern.erase(colon);
  allow_pattern += "/*";
  const gchar* allow[] = {allow_pattern.c_str(), nullptr};
  std::string src = bridge_script(b_->origin(), cfg_.label, secret_, b_->page_servers());
  WebKitUserScript* script = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", b_->web_context(),
                                       "user-content-manager", ucm, nullptr));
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

  alive_ = true;
  rebuild_menu();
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

void GtkWin::rebuild_menu() {
  if (!alive_) return;
  if (menu_bar_) {
    menu_bar_->remove();
    menu_bar_.reset();
  }
  if (!cfg_.decorations) return;
  MenuActions actions;
  actions.activate = [this](const std::string& id) { b_->menu_activate(id); };
  actions.checked = [this](const std::string& id) { return b_->menu_checked(id); };
  actions.toggled = [this](const std::string& id, bool on) { b_->menu_toggled(id, on, *this); };
  actions.standard = [this](StandardItem item) { run_standard(item); };
  menu_bar_ = MenuBar::build(GTK_WINDOW(win_), GTK_BOX(box_), b_->menu(), std::move(actions));
}

void GtkWin::run_standard(StandardItem item) {
  if (!alive_) return;
  GtkWindow* gw = GTK_WINDOW(win_);
  switch (item) {
    case StandardItem::About: {
      auto core = b_->core();
      if (!core) return;
      const auto& pkg = core->context.package;
      gtk_show_about_dialog(gw, "program-name", build_settings::kAppName, "version", pkg.version.c_str(), "comments",
                            pkg.description.c_str(), nullptr);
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
      GdkWindow* gdk = gtk_widget_get_window(win_);
      if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(gw);
      else
        gtk_window_fullscreen(gw);
      return;
    }
    case StandardItem::CloseWindow:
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
Result GtkWin::close() {
  return on_main([](GtkWin& w) { gtk_window_close(GTK_WINDOW(w.win_)); });
}
Result GtkWin::destroy() {
  return on_main([](GtkWin& w) { gtk_widget_destroy(w.win_); });
}
Result GtkWin::set_focus() {
  return on_main([](GtkWin& w) { gtk_window_present_with_time(GTK_WINDOW(w.win_), GDK_CURRENT_TIME); });
}
Result GtkWin::unminimize() {
  return on_main([](GtkWin& w) { gtk_window_deiconify(GTK_WINDOW(w.win_)); });
}
Result GtkWin::eval(const std::string& script) {
  return on_main([script](GtkWin& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}
Result GtkWin::set_size(double width, double height) {
  {
    std::lock_guard lock(mu_);
    cfg_.width = width;
    cfg_.height = height;
  }
  return on_main([width, height](GtkWin& w) {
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

std::string GtkWin::url() const {
  if (!alive_ || !b_->on_main_thread() || !view_) {
    std::lock_guard lock(mu_);
    return cfg_.url;
  }
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

bool GtkWin::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* page = webkit_web_view_get_uri(view_);
  char* raw = jsc_value_to_json(value, 0);
  std::string json = raw ? raw : "";
  g_free(raw);
  std::optional<BridgeCall> call;
  if (page && on_origin(page, b_->origin())) call = parse_bridge_message(json, secret_);
  if (!call) {
    MLOG_WARN(kLog, "refused a page message in window {}", cfg_.label);
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  auto core = b_->core();
  if (!core) {
    webkit_script_message_reply_return_error_message(reply, "the application is ending");
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  JSCContext* jctx = jsc_value_get_context(value);
  g_object_ref(jctx);
  WindowHost* b = b_;
  Invoke inv(call->command, std::move(call->args), cfg_.label,
             [b, reply, jctx](bool ok, const Json& v) {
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

gboolean GtkWin::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  return static_cast<GtkWin*>(self)->handle_message(value, reply);
}

gboolean GtkWin::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
  auto keep = w->shared_from_this();
  auto core = w->b_->core();
  bool vetoed = core && core->window_event(*w, WindowEventKind::CloseRequested);
  return vetoed ? TRUE : FALSE;
}

void GtkWin::on_destroy(GtkWidget*, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
  std::shared_ptr<GtkWin> keep;
  try {
    keep = w->shared_from_this();
  } catch (const std::bad_weak_ptr&) {
  }
  if (!w->alive_) return;
  w->alive_ = false;
  w->visible_ = w->focused_ = false;
  if (w->menu_bar_) w->menu_bar_->forget_widgets();
  auto core = w->b_->core();
  if (core) core->window_event(*w, WindowEventKind::Destroyed);
  w->win_ = nullptr;
  w->view_ = nullptr;
  w->box_ = nullptr;
}

gboolean GtkWin::on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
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
  w->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void GtkWin::on_show(GtkWidget*, gpointer p) { static_cast<GtkWin*>(p)->visible_ = true; }
void GtkWin::on_hide(GtkWidget*, gpointer p) { static_cast<GtkWin*>(p)->visible_ = false; }

void GtkWin::on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer p) {
  auto* w = static_cast<GtkWin*>(p);
  const char* uri = webkit_web_view_get_uri(view);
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
gboolean GtkWin::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer p) {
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
  if (what == Navigation::Stay && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (what == Navigation::OpenOutside)
    w->navigate_outside(url, webkit_navigation_action_is_user_gesture(action));
  else if (what == Navigation::Refuse)
    MLOG_WARN(kLog, "navigation refused in window {}: {}", w->cfg_.label, log_text::address(url));
  return TRUE;
}

void GtkWin::navigate_outside(const std::string& url, bool user_gesture) {
  auto core = b_->core();
  if (!user_gesture || !core || !core->services.opener ||
      !core->context.capability.address_allowed(url)) {
    MLOG_WARN(kLog, "navigation refused in window {}: {}", cfg_.label, log_text::address(url));
    return;
  }
  MLOG_INFO(kLog, "link of window {} opened outside: {}", cfg_.label, log_text::address(url));
  auto opener = core->services.opener;
  core->spawn_blocking([opener, url] {
    if (auto r = opener->open_url(url); !r)
      MLOG_WARN(kLog, "opening {} failed: {}", log_text::address(url), log_text::escaped(r.error(), 300));
  });
}

// window.open and target=_blank never make a web view of their own (decide-policy above
// has handed the address to the opener already).
GtkWidget* GtkWin::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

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
  webkit_web_view_reload(view);
}

}  // namespace

std::unique_ptr<Backend> make_backend(Options options) {
  return std::make_unique<GtkBackendImpl>(std::move(options));
}

}  // namespace shell::gtk
