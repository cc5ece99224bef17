// GIO's network monitor behind NetworkMonitor.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/network/network_monitor.hpp"

namespace platform::network {

namespace {

// What the signal handler writes and the waiting thread reads. The signal connection owns a
// reference of its own, released by GLib only after the last emission has returned, so the
// handler never outlives it.
struct Shared {
  std::mutex mu;
  std::condition_variable changed;
  bool available = true;
};

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
  {
    std::lock_guard lock(shared.mu);
    shared.available = available != FALSE;
  }
  shared.changed.notify_all();
}

class GioNetworkMonitor final : public NetworkMonitor {
 public:
  GioNetworkMonitor()
      : monitor_(g_network_monitor_get_default()), shared_(std::make_shared<Shared>()) {
    shared_->available = g_network_monitor_get_network_available(monitor_) != FALSE;
    handler_ = g_signal_connect_data(
        monitor_, "network-changed", G_CALLBACK(on_network_changed),
        new std::shared_ptr<Shared>(shared_),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); },
        GConnectFlags(0));
  }
  ~GioNetworkMonitor() override { g_signal_handler_disconnect(monitor_, handler_); }

  bool available() override {
    std::lock_guard lock(shared_->mu);
    return shared_->available;
  }

  void wait_until_available() override {
    std::unique_lock lock(shared_->mu);
    while (!shared_->available) {
      // The signal wakes the wait; reading the property now and then also covers a main
      // context that is not running.
      if (shared_->changed.wait_for(lock, std::chrono::seconds(30)) == std::cv_status::timeout) {
        shared_->available = g_network_monitor_get_network_available(monitor_) != FALSE;
      }
    }
  }

 private:
  GNetworkMonitor* monitor_;  // GIO's own, never released
  std::shared_ptr<Shared> shared_;
  gulong handler_ = 0;
};

}  // namespace

std::unique_ptr<NetworkMonitor> system_monitor() { return std::make_unique<GioNetworkMonitor>(); }

}  // namespace platform::network
