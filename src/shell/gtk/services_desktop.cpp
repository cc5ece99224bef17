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

#include <atomic>
#include <chrono>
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

// The thread that speaks to the desktop's notification service. Its calls block until the
// service answers (the bus's time-out is 25 s, a service that hangs takes all of it), so they
// run here, on a main loop of its own, never on the GTK main thread. The answers of the
// service (a button pressed, the notice closed) arrive on this loop too: every call into
// libnotify is made from this thread.
class NotifyThread {
 public:
  NotifyThread() : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
    std::thread([ctx = ctx_, loop = loop_] {
      g_main_context_push_thread_default(ctx);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(ctx);
      g_main_loop_unref(loop);
      g_main_context_unref(ctx);
    }).detach();
  }
  // The thread may be held in a call to a service that does not answer: it is told to end and
  // left to do so, never waited for.
  ~NotifyThread() { g_main_loop_quit(loop_); }
  NotifyThread(const NotifyThread&) = delete;

  // Queues fn on the thread; false when too many calls wait already (the service hangs).
  bool post(std::function<void()> fn) {
    if (pending_->fetch_add(1) >= kMaxPending) {
      pending_->fetch_sub(1);
      return false;
    }
    auto* task = new Task{std::move(fn), pending_};
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* t = static_cast<Task*>(p);
          t->fn();
          return G_SOURCE_REMOVE;
        },
        task,
        [](gpointer p) {
          auto* t = static_cast<Task*>(p);
          t->pending->fetch_sub(1);
          delete t;
        });
    return true;
  }

 private:
  static constexpr int kMaxPending = 16;
  struct Task {
    std::function<void()> fn;
    std::shared_ptr<std::atomic<int>> pending;
  };
  GMainContext* ctx_;
  GMainLoop* loop_;
  std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
};

// Notifications go to the session's daemon with the program's name, icon and desktop entry, so
// the desktop shows and groups them as the program's. The main thread never waits for the
// daemon: from it a notice is handed to the notification thread and the call returns; other
// threads wait for the daemon's answer a short time at most. A notice that cannot be shown is
// logged in any case.
class DesktopNotifier : public Notifier {
 public:
  DesktopNotifier(std::string app, std::string identifier)
      : app_(std::move(app)), id_(std::move(identifier)) {
    state_->app = app_;
    state_->id = id_;
#ifdef MARLIX_TEST_HOOKS
    // Window tests read the notifications from this file instead of the desktop's daemon.
    if (const char* f = std::getenv("MARLIX_NOTIFY_LOG"); f && *f) log_file_ = f;
#endif
  }

  std::expected<void, std::string> notify(const std::string& title,
                                          const std::string& body) override {
    if (!log_file_.empty()) return write_log(title, body);
    return run(title, [title, body, state = state_]() -> std::expected<void, std::string> {
      auto n = state->make(title, body);
      if (!n) return std::unexpected(n.error());
      auto shown = show(*n);
      g_object_unref(*n);
      return shown;
    });
  }

  bool offers_actions() override {
    if (!log_file_.empty()) return true;
    auto known = state_->actions.load();
    if (known >= 0) return known == 1;
    // Asked once; the answer is waited for a moment only (a plain notice is never wrong).
    auto answer = std::make_shared<std::promise<bool>>();
    auto fut = answer->get_future();
    if (!thread().post([state = state_, answer] {
          if (state->actions.load() < 0) {
            bool actions = false;
            if (state->ready()) {
              GList* caps = notify_get_server_caps();
              for (GList* c = caps; c; c = c->next)
                if (g_strcmp0(static_cast<const char*>(c->data), "actions") == 0) actions = true;
              g_list_free_full(caps, g_free);
            }
            state->actions = actions ? 1 : 0;
          }
          answer->set_value(state->actions.load() == 1);
        }))
      return false;
    if (fut.wait_for(std::chrono::milliseconds(kCapsWaitMs)) != std::future_status::ready)
      return false;
    return fut.get();
  }

  std::expected<void, std::string> notify_with_actions(
      const std::string& title, const std::string& body,
      const std::vector<NotificationAction>& actions,
      std::function<void(const std::string&)> on_action) override {
    if (!log_file_.empty()) return write_log(title, body);
    auto handler = std::make_shared<std::function<void(const std::string&)>>(std::move(on_action));
    return run(
        title,
        [title, body, actions, handler, state = state_]() -> std::expected<void, std::string> {
          auto n = state->make(title, body);
          if (!n) return std::unexpected(n.error());
          auto add = [&](const std::string& id, const std::string& label) {
            notify_notification_add_action(
                *n, id.c_str(), label.c_str(),
                +[](NotifyNotification*, char* id, gpointer p) {
                  // The button's answer arrives on the notification thread; the handler runs on
                  // the main thread.
                  auto h =
                      *static_cast<std::shared_ptr<std::function<void(const std::string&)>>*>(p);
                  auto* call = new std::function<void()>([h, id = std::string(id ? id : "")] {
                    if (*h) (*h)(id);
                  });
                  g_idle_add_full(
                      G_PRIORITY_DEFAULT,
                      [](gpointer c) -> gboolean {
                        (*static_cast<std::function<void()>*>(c))();
                        return G_SOURCE_REMOVE;
                      },
                      call, [](gpointer c) { delete static_cast<std::function<void()>*>(c); });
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
          if (state->notice) g_object_unref(state->notice);
          state->notice = *n;
          return shown;
        });
  }

  // How long a thread other than the main thread waits for the daemon's answer to a notice.
  static constexpr int kAnswerWaitMs = 3000;
  static constexpr int kCapsWaitMs = 250;

 private:
  // What the notification thread works with; it outlives this object while a call runs.
  struct State {
    std::string app, id;
    NotifyNotification* notice = nullptr;  // notification thread only
    std::atomic<int> actions{-1};          // -1 not asked yet, else 0 or 1
    bool ready() { return notify_is_initted() || notify_init(app.c_str()); }
    std::expected<NotifyNotification*, std::string> make(const std::string& title,
                                                         const std::string& body) {
      if (!ready()) return std::unexpected("the notification service is not available");
      NotifyNotification* n =
          notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), id.c_str());
      notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(id.c_str()));
      return n;
    }
  };

  NotifyThread& thread() {
    std::call_once(thread_once_, [this] { thread_ = std::make_unique<NotifyThread>(); });
    return *thread_;
  }

  // Runs a notice on the notification thread: the main thread does not wait, others a short
  // time. Whatever keeps it from being shown is logged.
  std::expected<void, std::string> run(const std::string& title,
                                       std::function<std::expected<void, std::string>()> job) {
    auto answer = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto fut = answer->get_future();
    const bool posted = thread().post([job = std::move(job), answer, title] {
      auto r = job();
      if (!r) MLOG_WARN(kLog, "notification not shown ({}): {}", title, r.error());
      answer->set_value(std::move(r));
    });
    if (!posted) {
      MLOG_WARN(kLog, "notification not shown ({}): the notification service does not answer",
                title);
      return std::unexpected("the notification service does not answer");
    }
    if (g_main_context_is_owner(g_main_context_default())) return {};
    if (fut.wait_for(std::chrono::milliseconds(kAnswerWaitMs)) != std::future_status::ready) {
      MLOG_WARN(kLog, "notification ({}): the notification service did not answer within {} ms",
                title, kAnswerWaitMs);
      return std::unexpected("the notification service does not answer");
    }
    return fut.get();
  }

  std::expected<void, std::string> write_log(const std::string& title, const std::string& body) {
    std::lock_guard lock(mu_);
    std::ofstream out(log_file_, std::ios::app);
    out << title << "\t" << body << "\n";
    if (!out) return std::unexpected("cannot write " + log_file_);
    return {};
  }

  static std::expected<void, std::string> show(NotifyNotification* n) {
    GError* err = nullptr;
    if (!notify_notification_show(n, &err))
      return std::unexpected(take_error(err, "the notification could not be shown"));
    return {};
  }

  std::mutex mu_;
  std::string app_, id_, log_file_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::once_flag thread_once_;
  std::unique_ptr<NotifyThread> thread_;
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
