#include "platform/mic_auth/mic_auth.hpp"

namespace platform::mic_auth {
namespace {

// PulseAudio and PipeWire grant every local client the microphone; there is no authorisation
// to ask for and nothing to request.
class LinuxMicAuth final : public MicAuth {
 public:
  permissions::MicPermission status() override { return permissions::MicPermission::NotApplicable; }
  void request() override {}
};

}  // namespace

std::shared_ptr<MicAuth> system_mic_auth() { return std::make_shared<LinuxMicAuth>(); }

}  // namespace platform::mic_auth
