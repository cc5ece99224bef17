/*
 * Finds out whether a scheme has a default application and launches addresses. Away from the main
 * loop's thread, open hands the launch to a named thread and waits on a condition variable for the
 * result, up to the time limit.
 */
#include "platform/desktop/linux/urls_gio.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/thread_name.hpp"
#include "platform/gio/open_uri.hpp"

namespace desktop {

GioUrlHandler::GioUrlHandler(std::chrono::milliseconds wait, Launch launch)
    : wait_(wait), launch_(std::move(launch)) {
  if (!launch_) launch_ = [](const std::string& url) { return platform::gio::open_uri(url); };
}

bool GioUrlHandler::scheme_handled(const std::string& scheme) {
  GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!info) return false;
  g_object_unref(info);
  return true;
}

std::expected<void, std::string> GioUrlHandler::open(const std::string& url) {
  // Owned by the caller and the thread together: after a timeout open returns, yet the launch may
  // still finish and write here.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::expected<void, std::string> result;
  };
  // On the main loop's own thread the launch runs here: a launch that needs that thread would
  // otherwise wait for it while it waits for the launch.
  if (g_main_context_is_owner(g_main_context_default())) return launch_(url);
  auto sh = std::make_shared<Shared>();
  std::string error;
  bool started = threads::spawn_named(
      "url-open",
      [sh, url, launch = launch_] {
        // Runs before the lock is taken, since the waiting caller needs that lock to return at its
        // time limit.
        auto r = launch(url);
        std::lock_guard lk(sh->mu);
        sh->result = std::move(r);
        sh->done = true;
        sh->cv.notify_all();
      },
      &error);
  if (!started) return std::unexpected(error);
  std::unique_lock lk(sh->mu);
  // The predicate also covers a launch that finished before the wait began.
  if (!sh->cv.wait_for(lk, wait_, [&] { return sh->done; }))
    return std::unexpected(std::string("the application did not start in time"));
  return sh->result;
}

}  // namespace desktop
