// Opening addresses and asking for a scheme's application through GIO. Opening runs on a thread
// of its own and is waited for at most `wait`: a launch that hangs (a handler activated over
// D-Bus that never answers) counts as failed and never blocks the caller for longer.
#pragma once

#include <chrono>
#include <functional>

#include "platform/desktop/desktop.hpp"

namespace desktop {

class GioUrlHandler : public UrlHandler {
 public:
  // Starts the address's application. The program's own launches the application with the
  // desktop's launch context (its startup id lets the window manager raise the meeting app's
  // or browser's window), on the thread that context needs; without one, a plain GIO launch.
  using Launch = std::function<std::expected<void, std::string>(const std::string& url)>;

  explicit GioUrlHandler(std::chrono::milliseconds wait = std::chrono::milliseconds(4000),
                         Launch launch = {});
  bool scheme_handled(const std::string& scheme) override;
  std::expected<void, std::string> open(const std::string& url) override;

 private:
  std::chrono::milliseconds wait_;
  Launch launch_;
};

}  // namespace desktop
