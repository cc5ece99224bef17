// Processes recording from a microphone, as PulseAudio (or PipeWire's pulse server) sees them:
// the source-outputs of each client process. A process runs input when one of its streams
// records from a source that is not a sink monitor and is not corked.
#pragma once

#include <chrono>
#include <memory>

#include "platform/desktop/desktop.hpp"
#include "platform/pulse/connection.hpp"

namespace desktop {

class PulseProcessSource : public ProcessSource {
 public:
  // Queries on the program's connection (after a loss, on its next one: a restarted server is
  // picked up); each gives up after `timeout`.
  explicit PulseProcessSource(std::shared_ptr<platform::pulse::Connection> connection,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
  std::optional<std::vector<ProcessObject>> process_objects() override;

 private:
  std::shared_ptr<platform::pulse::Connection> connection_;
  std::chrono::milliseconds timeout_;
};

// The flatpak application id of a running process from "/proc/<pid>/root/.flatpak-info"; none
// for processes outside a flatpak sandbox (or when the file cannot be read).
std::optional<std::string> flatpak_app_id(std::int32_t pid);

// The [Application] name= value of a .flatpak-info text.
std::optional<std::string> parse_flatpak_info(const std::string& text);

}  // namespace desktop
