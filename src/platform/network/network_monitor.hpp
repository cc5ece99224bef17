// Whether the machine has a network, and a wait until it has one again: the upload retry uses
// it so that it does not try while the machine is offline.
#pragma once

#include <memory>

namespace platform::network {

class NetworkMonitor {
 public:
  virtual ~NetworkMonitor() = default;
  // True when the system reports a usable network.
  virtual bool available() = 0;
  // Returns once the network is available; at once when it is.
  virtual void wait_until_available() = 0;
};

// The system's monitor (GIO's GNetworkMonitor: a network counts as available when there is a
// default route). Its changes arrive on the default main context, which the shell runs; call
// this on the main thread.
std::unique_ptr<NetworkMonitor> system_monitor();

}  // namespace platform::network
