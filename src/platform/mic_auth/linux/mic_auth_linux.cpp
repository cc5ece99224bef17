#include "platform/mic_auth/mic_auth.hpp"

namespace platform::mic_auth {

// PulseAudio and PipeWire grant every local client the microphone; there is no authorisation
// to ask for and nothing to request. Weak, so the simulated backend of the tests replaces it.
__attribute__((weak)) permissions::MicPermission status() {
  return permissions::MicPermission::NotApplicable;
}
__attribute__((weak)) void request() {}

}  // namespace platform::mic_auth
