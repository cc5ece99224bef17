/*
 * Answers permission queries and counts requests through two process-wide atomics, so threads may
 * use them without a lock.
 */
#include "platform/mic_auth/mic_auth.hpp"
#include "platform/mic_auth/sim/sim.hpp"

namespace platform::mic_auth {
namespace sim {
std::atomic<permissions::MicPermission> state{permissions::MicPermission::NotApplicable};
std::atomic<int> requests{0};
}  // namespace sim

permissions::MicPermission status() { return sim::state.load(); }
void request() { ++sim::requests; }

}  // namespace platform::mic_auth
