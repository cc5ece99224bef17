// A network that a test switches on and off.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/network/network_monitor.hpp"

namespace platform::network::sim {

class SimulatedNetwork final : public NetworkMonitor {
 public:
  explicit SimulatedNetwork(bool available = true) : available_(available) {}
  void set_available(bool available);
  // Runs when a wait begins while the network is down (outside the lock): a script brings the
  // network back from here, so a test on one thread never blocks. Another thread may call
  // set_available instead.
  std::function<void()> on_wait;
  int waits() const;

  bool available() override;
  void wait_until_available() override;

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool available_;
  int waits_ = 0;
};

}  // namespace platform::network::sim
