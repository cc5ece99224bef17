// Simulated authorisation for tests: the state is set by the test, requests are counted.
#pragma once

#include "platform/mic_auth/permissions.hpp"

#include <atomic>

namespace platform::mic_auth::sim {

extern std::atomic<permissions::MicPermission> state;
extern std::atomic<int> requests;

}  // namespace platform::mic_auth::sim
