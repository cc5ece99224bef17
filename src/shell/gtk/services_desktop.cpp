#include <gio/gio.h>
#include <gtk/gtk.h>

#include "build_settings.hpp"
#include "core/log.hpp"
#include "platform/gio/open_uri.hpp"
#include "shell/gtk/services.hpp"
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <libnotify/notify.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace shell::gtk {

namespace {

constexpr const char* kLog = "app_lib::shell";

std::string take_error(GError* err, const char* fallback) {
  std::string msg = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return msg;
}

// Runs fn on the GTK main thread and waits for its answer.
template <class T>
T on_gtk_thread(std::function<T()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto fut = done->get_future();
  auto* task = new std::function<void()>([fn = std::move(fn), done] { done->set_value(fn()); });
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  return fut.get();
}

class GioOpener : public Opener {
 public:
  // On the main thread: the launch context speaks to the display (startup notification).
  std::expected<void, std::string> open_url(const std::string& url) override {
    return on_gtk_thread<std::expected<void, std::string>>([&url] {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return platform::gio::open_uri(url);
      GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(display);
      // The time of the user's last input, so the window manager lets the new window to the front.
      guint32 when = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
      if (GDK_IS_X11_DISPLAY(display)) when = gdk_x11_display_get_user_time(display);
#endif
      gdk_app_launch_context_set_timestamp(launch, when);
      auto r = platform::gio::open_uri(url, G_APP_LAUNCH_CONTEXT(launch));
      g_object_unref(launch);
      return r;
    });
  }
  std::expected<void, std::string> open_path(const std::string& path) override {
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) return std::unexpected(take_error(err, "invalid path"));
    auto r = open_url(uri);
    g_free(uri);
    return r;
  }
};

std::optional<std::string> choose(const std::string& title, GtkFileChooserAction action) {
  return on_gtk_thread<std::optional<std::string>>([title, action]() -> std::optional<std::string> {
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
        title.c_str(), nullptr, action,
        action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Sichern" : "Öffnen", "Abbrechen");
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dlg), TRUE);
    std::optional<std::string> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
        out = f;
        g_free(f);
      }
    }
    g_object_unref(dlg);
    return out;
  });
}

class GtkDialogs : public Dialogs {
 public:
  std::optional<std::string> open_file(const std::string& title) override {
    return choose(title, GTK_FILE_CHOOSER_ACTION_OPEN);
  }
  std::optional<std::string> save_file(const std::string& title) override {
    return choose(title, GTK_FILE_CHOOSER_ACTION_SAVE);
  }
  void message(const std::string& title, const std::string& text) override {
    on_gtk_thread<bool>([title, text] {
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text.c_str());
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      return true;
    });
  }
};

// Notifications go to the session's daemon with the program's name, icon and desktop entry, so
// the desktop shows and groups them as the program's. Every call into libnotify is made on the
// GTK main thread: the answers of the daemon (a button pressed, the notice closed) arrive on the
// main loop of the thread that first reached the daemon.
class DesktopNotifier : public Notifier {
 public:
  DesktopNotifier(std::string app, std::string identifier)
      : app_(std::move(app)), id_(std::move(identifier)) {
#ifdef MARLIX_TEST_HOOKS
    // Window tests read the notifications from this file instead of the desktop's daemon.
    if (const char* f = std::getenv("MARLIX_NOTIFY_LOG"); f && *f) log_file_ = f;
#endif
  }
  ~DesktopNotifier() override {
    if (notice_) g_object_unref(notice_);
  }

  std::expected<void, std::string> notify(const std::string& title,
                                          const std::string& body) override {
    if (!log_file_.empty()) return write_log(title, body);
    return on_gtk_thread<std::expected<void, std::string>>(
        [&]() -> std::expected<void, std::string> {
          auto n = make(title, body);
          if (!n) return std::unexpected(n.error());
          auto shown = show(*n);
          g_object_unref(*n);
          return shown;
        });
  }

  bool offers_actions() override {
    if (!log_file_.empty()) return true;
    return on_gtk_thread<bool>([this] {
      if (!ready()) return false;
      GList* caps = notify_get_server_caps();
      bool actions = false;
      for (GList* c = caps; c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), "actions") == 0) actions = true;
      g_list_free_full(caps, g_free);
      return actions;
    });
  }

  std::expected<void, std::string> notify_with_actions(
      const std::string& title, const std::string& body,
      const std::vector<NotificationAction>& actions,
      std::function<void(const std::string&)> on_action) override {
    if (!log_file_.empty()) return write_log(title, body);
    return on_gtk_thread<std::expected<void, std::string>>(
        [&]() -> std::expected<void, std::string> {
          auto n = make(title, body);
          if (!n) return std::unexpected(n.error());
          auto handler =
              std::make_shared<std::function<void(const std::string&)>>(std::move(on_action));
          auto add = [&](const std::string& id, const std::string& label) {
            notify_notification_add_action(
                *n, id.c_str(), label.c_str(),
                +[](NotifyNotification*, char* id, gpointer p) {
                  auto& h =
                      *static_cast<std::shared_ptr<std::function<void(const std::string&)>>*>(p);
                  if (*h) (*h)(id ? id : "");
                },
                new std::shared_ptr<std::function<void(const std::string&)>>(handler),
                +[](gpointer p) {
                  delete static_cast<std::shared_ptr<std::function<void(const std::string&)>>*>(p);
                });
          };
          // A click on the notice itself reaches us only when the notice names a default action
          // (servers show no button for it); it is labelled as the first button.
          if (!actions.empty()) add(kDefaultAction, actions.front().label);
          for (const auto& a : actions) add(a.id, a.label);
          auto shown = show(*n);
          if (!shown) {
            g_object_unref(*n);
            return shown;
          }
          // The buttons answer only while the notification object lives: kept until the next one.
          if (notice_) g_object_unref(notice_);
          notice_ = *n;
          return shown;
        });
  }

 private:
  std::expected<void, std::string> write_log(const std::string& title, const std::string& body) {
    std::lock_guard lock(mu_);
    std::ofstream out(log_file_, std::ios::app);
    out << title << "\t" << body << "\n";
    if (!out) return std::unexpected("cannot write " + log_file_);
    return {};
  }

  bool ready() { return notify_is_initted() || notify_init(app_.c_str()); }

  std::expected<NotifyNotification*, std::string> make(const std::string& title,
                                                       const std::string& body) {
    if (!ready()) return std::unexpected("the notification service is not available");
    NotifyNotification* n =
        notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), id_.c_str());
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(id_.c_str()));
    return n;
  }

  static std::expected<void, std::string> show(NotifyNotification* n) {
    GError* err = nullptr;
    if (!notify_notification_show(n, &err))
      return std::unexpected(take_error(err, "the notification could not be shown"));
    return {};
  }

  std::mutex mu_;
  std::string app_, id_, log_file_;
  NotifyNotification* notice_ = nullptr;  // main thread only
};

}  // namespace

std::shared_ptr<Opener> make_gio_opener() { return std::make_shared<GioOpener>(); }
std::shared_ptr<Dialogs> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }
std::shared_ptr<Notifier> make_desktop_notifier(const std::string& app_name,
                                                const std::string& identifier) {
  return std::make_shared<DesktopNotifier>(app_name, identifier);
}

Services make_linux_services(const Context& ctx, const std::filesystem::path& data_dir) {
  Services s;
  s.opener = make_gio_opener();
  s.dialogs = make_gtk_dialogs();
  s.notifier = make_desktop_notifier(build_settings::kAppName, ctx.package.identifier);
  UpdaterSettings u;
  u.endpoints = ctx.updater.endpoints;
  u.pubkey = ctx.updater.pubkey;
  u.current_version = ctx.package.version;
  u.download_dir = data_dir / "updates";
  s.updater = std::make_shared<ManifestUpdater>(u);
  s.autostart =
      XdgAutostart::for_identifier(ctx.package.identifier, {.name = build_settings::kAppName,
                                                            .comment = ctx.package.description,
                                                            .icon = ctx.package.identifier});
  return s;
}

Services default_services(const PackageInfo& pkg, const UpdaterConfig& updater) {
  Context ctx;
  ctx.package = pkg;
  ctx.updater = updater;
  return make_linux_services(ctx, Paths::for_identifier(pkg.identifier).data_dir);
}

}  // namespace shell::gtk
