/*
 * Simulates an outage: waiters block on a condition variable until the network is switched on, and
 * each wait that begins offline is counted.
 */
#include "platform/network/sim/network_sim.hpp"

namespace platform::network::sim {

void SimulatedNetwork::set_available(bool available) {
  {
    std::lock_guard lock(mu_);
    available_ = available;
  }
  changed_.notify_all();
}

int SimulatedNetwork::waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

bool SimulatedNetwork::available() {
  std::lock_guard lock(mu_);
  return available_;
}

void SimulatedNetwork::wait_until_available() {
  {
    std::lock_guard lock(mu_);
    if (available_) return;
    ++waits_;
  }
  // The mutex is free here because set_available locks it. If the callback restores the network,
  // the predicate below already holds and the wait ends at once.
  if (on_wait) on_wait();
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return available_; });
}

}  // namespace platform::network::sim
