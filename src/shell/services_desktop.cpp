/*
 * Puts the opener, the dialogs and the notifications on top of GIO, GTK and libnotify, and bundles
 * them with the updater and the autostart entry into one Services value. Dialogs may be asked for
 * from another thread: on_gtk_thread() carries the work to the main loop and blocks the caller
 * until the user has answered. Notifications run on the calling thread instead, one at a time
 * under a mutex.
 */
#include "core/log.hpp"
#include "platform/gio/open_uri.hpp"
#include "shell/gtk/services.hpp"
#include "shell/services_linux.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace shell {

namespace {

constexpr const char* kLog = "app_lib::shell";

// Takes ownership of err and frees it; a null err gives the fallback text.
std::string take_error(GError* err, const char* fallback) {
  std::string msg = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return msg;
}

class GioOpener : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    return platform::gio::open_uri(url);
  }
  std::expected<void, std::string> open_path(const std::string& path) override {
    GError* err = nullptr;
    // Fails for a relative path, since a file URI needs an absolute one. The returned string
    // belongs to us and is freed after the call below.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) return std::unexpected(take_error(err, "invalid path"));
    auto r = open_url(uri);
    g_free(uri);
    return r;
  }
};

// Runs fn on the GTK main thread and waits for its answer.
template <class T>
T on_gtk_thread(std::function<T()> fn) {
  // On the thread that runs the main loop the call has to be direct: waiting there for a queued
  // task would block the very loop that should run it.
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  // The promise is shared because std::function needs a copyable callable and a promise can only
  // be moved.
  auto done = std::make_shared<std::promise<T>>();
  auto fut = done->get_future();
  auto* task = new std::function<void()>([fn = std::move(fn), done] { done->set_value(fn()); });
  // The source owns the task and deletes it through the destroy callback after its single run. The
  // main loop must be running, or the wait below does not end.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  return fut.get();
}

std::optional<std::string> choose(const std::string& title, GtkFileChooserAction action) {
  return on_gtk_thread<std::optional<std::string>>([title, action]() -> std::optional<std::string> {
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
        title.c_str(), nullptr, action, action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Sichern" : "Öffnen",
        "Abbrechen");
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dlg), TRUE);
    std::optional<std::string> out;
    // Runs a nested main loop until the dialog closes; anything but acceptance leaves the result
    // empty.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
      // Null when the choice has no local path, which then counts as no choice.
      if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
        out = f;
        g_free(f);
      }
    }
    // A native dialog is a plain GObject and no widget, so dropping our reference releases it; the
    // message dialog below needs gtk_widget_destroy() instead.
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
    // The bool is a dummy: on_gtk_thread() hands fn's result to set_value(), which a void result
    // would not allow.
    on_gtk_thread<bool>([title, text] {
      // Title and text go through "%s" so that a '%' in them is not read as a format.
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text.c_str());
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      return true;
    });
  }
};

// Leaves offers_actions() and notify_with_actions() at their defaults, so a notification with
// buttons is shown as a plain one and on_action is not called.
class DesktopNotifier : public Notifier {
 public:
  explicit DesktopNotifier(std::string app) : app_(std::move(app)) {
#ifdef MARLIX_TEST_HOOKS
    // Window tests read the notifications from this file instead of the desktop's daemon.
    if (const char* f = std::getenv("MARLIX_NOTIFY_LOG"); f && *f) log_file_ = f;
#endif
  }
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
    // Also covers the first-use initialisation below, which two threads could otherwise enter
    // together.
    std::lock_guard lock(mu_);
    if (!log_file_.empty()) {
      std::ofstream out(log_file_, std::ios::app);
      out << title << "\t" << body << "\n";
      if (!out) return std::unexpected("cannot write " + log_file_);
      return {};
    }
    if (!notify_is_initted() && !notify_init(app_.c_str()))
      return std::unexpected("the notification service is not available");
    NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(),
                                                     nullptr);
    GError* err = nullptr;
    bool ok = notify_notification_show(n, &err);
    // Drops only our object; the notification stays on the desktop.
    g_object_unref(n);
    if (!ok) return std::unexpected(take_error(err, "the notification could not be shown"));
    return {};
  }

 private:
  std::mutex mu_;
  std::string app_, log_file_;
};

}  // namespace

std::shared_ptr<Opener> make_gio_opener() { return std::make_shared<GioOpener>(); }
std::shared_ptr<Dialogs> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }
std::shared_ptr<Notifier> make_desktop_notifier(const std::string& app_name) {
  return std::make_shared<DesktopNotifier>(app_name);
}

Services make_linux_services(const Context& ctx, const std::filesystem::path& data_dir) {
  Services s;
  s.opener = make_gio_opener();
  s.dialogs = make_gtk_dialogs();
  s.notifier = make_desktop_notifier("Marlix");
  UpdaterSettings u;
  // An empty list here makes configured() false, and check() then answers an error without any
  // request.
  u.endpoints = ctx.updater.endpoints;
  u.pubkey = ctx.updater.pubkey;
  u.current_version = ctx.package.version;
  u.download_dir = data_dir / "updates";
  s.updater = std::make_shared<ManifestUpdater>(u);
  s.autostart = XdgAutostart::for_identifier(ctx.package.identifier, "Marlix");
  return s;
}

}  // namespace shell

namespace shell::gtk {

Services default_services(const PackageInfo& pkg, const UpdaterConfig& updater) {
  Context ctx;
  ctx.package = pkg;
  ctx.updater = updater;
  return make_linux_services(ctx, Paths::for_identifier(pkg.identifier).data_dir);
}

}  // namespace shell::gtk
