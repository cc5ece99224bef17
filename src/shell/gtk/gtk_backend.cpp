#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "build_settings.hpp"
#include "core/log.hpp"
#include "shell/app_core.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/desktop_identity.hpp"
#include "shell/gtk/glib_log.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/render_policy.hpp"
#include "shell/gtk/session_bus.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/status_icon.hpp"
#include "shell/gtk/web_context.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kLog = "app_lib::shell";
constexpr const char* kNotAnswering =
    "Marlix läuft bereits, antwortet aber nicht (angehalten oder hängt).";
constexpr const char* kNotAnsweringTitle = "Marlix läuft bereits, antwortet aber nicht.";
constexpr const char* kNotAnsweringHint =
    "Das laufende Marlix ist angehalten oder hängt. Beende es (zum Beispiel mit „kill“ oder "
    "der Systemüberwachung) und starte Marlix dann erneut.";
constexpr const char* kSchemeOrigin = kAppOrigin;

class GtkBackendImpl;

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

class GtkBackendImpl : public Backend, public WindowHost {
 public:
  explicit GtkBackendImpl(Options o) : opts_(std::move(o)), main_id_(std::this_thread::get_id()) {
    // The development server is a build setting, and only ever a server on this machine:
    // whatever it serves gets the whole bridge.
    if (!opts_.dev_url.empty()) {
      auto dev = loopback_dev_origin(opts_.dev_url);
      if (!dev)
        std::fprintf(stderr,
                     "the development server %s is not a loopback http address; "
                     "the embedded pages are used\n",
                     opts_.dev_url.c_str());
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
    bool at_login =
        core && std::find(core->args.begin(), core->args.end(), "--autostart") != core->args.end();
    // A start from the launcher carries its startup id: this process ends before it has a
    // window, so the running one completes it (else the launcher shows "starting" until it
    // gives up).
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    switch (instance_->claim(!at_login, startup_id ? startup_id : "")) {
      case SingleInstance::Claim::First:
        return true;
      case SingleInstance::Claim::Handed:
        return false;
      case SingleInstance::Claim::NotAnswering:
        break;
    }
    // Another Marlix holds the slot but does not answer (stopped, or its loop hangs): this
    // start says so instead of ending without a word, and ends with an error.
    second_start_code_ = 1;
    std::fprintf(stderr, "%s\n", kNotAnswering);
    if (gtk_init_check(nullptr, nullptr)) {
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_CLOSE, "%s", kNotAnsweringTitle);
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", kNotAnsweringHint);
      gtk_window_set_title(GTK_WINDOW(d), build_settings::kAppName);
      if (startup_id && *startup_id) gtk_window_set_startup_id(GTK_WINDOW(d), startup_id);
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
    }
    return false;
  }

  int second_start_code() const override { return second_start_code_; }

  std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowConfig& cfg) override {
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
      MLOG_INFO(kLog, "rendering: {}",
                rendering_ == Rendering::Software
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

  void set_menu(const std::vector<MenuItem>& bar,
                std::function<void(const std::string&)> on_item) override {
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
      if (m.kind == MenuItem::Kind::Check)
        checks_[m.id] = std::make_shared<GtkCheck>(this, m.id, m.checked);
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
  int second_start_code_ = 0;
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

}  // namespace

std::unique_ptr<Backend> make_backend(Options options) {
  return std::make_unique<GtkBackendImpl>(std::move(options));
}

}  // namespace shell::gtk
