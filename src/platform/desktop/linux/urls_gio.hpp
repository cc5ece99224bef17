// Opening addresses and asking for a scheme's application through GIO. Opening runs on a thread
// of its own and is waited for at most `wait`: a launch that hangs (a handler activated over
// D-Bus that never answers) counts as failed and never blocks the caller for longer.
#pragma once

#include "platform/desktop/desktop.hpp"

#include <chrono>

namespace desktop {

class GioUrlHandler : public UrlHandler {
 public:
  explicit GioUrlHandler(std::chrono::milliseconds wait = std::chrono::milliseconds(4000))
      : wait_(wait) {}
  bool scheme_handled(const std::string& scheme) override;
  std::expected<void, std::string> open(const std::string& url) override;

 private:
  std::chrono::milliseconds wait_;
};

}  // namespace desktop
