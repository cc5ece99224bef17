#pragma once

#include "platform/mic_auth/sim/sim.hpp"

namespace rectest {
// The simulated authorisation the recording tests script.
inline auto& mic_permission = platform::mic_auth::sim::state;
inline auto& permission_requests = platform::mic_auth::sim::requests;
}  // namespace rectest
