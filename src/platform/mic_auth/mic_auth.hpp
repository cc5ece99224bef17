// The platform's authorisation for audio capture, behind the permissions module.
#pragma once

#include "platform/mic_auth/permissions.hpp"

namespace platform::mic_auth {

permissions::MicPermission status();
void request();

}  // namespace platform::mic_auth
