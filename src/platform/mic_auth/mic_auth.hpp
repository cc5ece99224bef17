// The platform's authorisation for audio capture. The recording commands ask it through this
// interface; the program hands them the system's, tests a scripted one.
#pragma once

#include <memory>

#include "platform/mic_auth/permissions.hpp"

namespace platform::mic_auth {

class MicAuth {
 public:
  virtual ~MicAuth() = default;
  // The state of the authorisation.
  virtual permissions::MicPermission status() = 0;
  // Asks the platform for access without waiting for the user's answer.
  virtual void request() = 0;
};

// The system's authorisation. Linux has none: its answer is NotApplicable, which callers treat as
// granted, and there is nothing to request.
std::shared_ptr<MicAuth> system_mic_auth();

}  // namespace platform::mic_auth
