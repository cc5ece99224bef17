// A window of the GTK backend: a GTK window holding one web view of our pages, with its menu bar,
// the page bridge and the rules for where its pages may go.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/report_limit.hpp"
#include "shell/app.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/gtk/render_policy.hpp"

namespace shell::gtk {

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
  report_limit::Counter refused_;  // page messages refused, for the log
  GtkWidget* win_ = nullptr;
  GtkWidget* box_ = nullptr;
  std::unique_ptr<MenuBar> menu_bar_;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> alive_{false}, visible_{false}, focused_{false}, minimized_{false};
};

}  // namespace shell::gtk
