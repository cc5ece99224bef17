// Simulated authorisation for tests: the state is set by the test, requests are counted.
#pragma once

#include <atomic>

#include "platform/mic_auth/mic_auth.hpp"

namespace platform::mic_auth::sim {

class ScriptedMicAuth final : public MicAuth {
 public:
  permissions::MicPermission status() override { return state.load(); }
  void request() override { ++requests; }

  std::atomic<permissions::MicPermission> state{permissions::MicPermission::NotApplicable};
  std::atomic<int> requests{0};
};

}  // namespace platform::mic_auth::sim
