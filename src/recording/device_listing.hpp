// The audio devices for the pages, listed one enumeration at a time; with the row
// "rec_list_devices" of the command table.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/devices.hpp"
#include "recording/recording_state.hpp"
#include "shell/app.hpp"
#include "shell/command_rows.hpp"

namespace recording_commands {

// Device enumerations, one at a time on a thread of their own: a caller that comes while one is
// under way waits for that one, so a query that hangs holds one thread and no pool. Each caller
// waits at most its limit.
class DeviceListing {
 public:
  using Lister = std::function<std::vector<devices::AudioDevice>()>;
  explicit DeviceListing(Lister lister);
  std::expected<std::vector<devices::AudioDevice>, std::string> list(
      std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  Lister lister_;
  std::shared_future<std::vector<devices::AudioDevice>> running_;
};
// The devices for the pages (async): one listing at a time, each caller waiting at most 6 s.
std::expected<std::vector<devices::AudioDevice>, std::string> rec_list_devices(
    DeviceListing& listing);
std::expected<std::vector<devices::AudioDevice>, std::string> list_devices_within(
    const shell::AppHandle& app, std::function<std::vector<devices::AudioDevice>()> lister,
    std::chrono::milliseconds limit);

// "rec_list_devices": the devices as the recording engine of `state` sees them, on its connection.
void add_device_rows(std::vector<commands::Row>& t,
                     std::shared_ptr<recording_state::RecordingState> state);

}  // namespace recording_commands
