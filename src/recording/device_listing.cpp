/*
 * Runs device enumerations on a named thread and shares one result among all callers that arrive
 * while it is under way. The mutex covers only the choice between joining and starting; the
 * waiting happens outside it, each caller with its own limit. A caller that gives up leaves the
 * enumeration running, and later callers join it until it ends.
 */
#include "recording/device_listing.hpp"

#include <exception>

#include "core/thread_name.hpp"

namespace recording_commands {

DeviceListing::DeviceListing(Lister lister) : lister_(std::move(lister)) {}

std::expected<std::vector<devices::AudioDevice>, std::string> DeviceListing::list(
    std::chrono::milliseconds limit) {
  std::shared_future<std::vector<devices::AudioDevice>> result;
  {
    std::lock_guard lk(mu_);
    // A zero wait only polls. A finished result is not reused: the next caller starts a new
    // enumeration.
    const bool busy =
        running_.valid() && running_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (!busy) {
      auto promise = std::make_shared<std::promise<std::vector<devices::AudioDevice>>>();
      running_ = promise->get_future().share();
      std::string err;
      if (!threads::spawn_named(
              "device-list",
              [promise, lister = lister_] {
                try {
                  promise->set_value(lister());
                } catch (...) {
                  promise->set_exception(std::current_exception());
                }
              },
              &err)) {
        // Back to an invalid future, so the next call tries to start a thread again.
        running_ = {};
        return std::unexpected("join error: " + err);
      }
    }
    // Each caller takes its own handle under the lock, since `running_` may be replaced while it
    // waits.
    result = running_;
  }
  if (result.wait_for(limit) != std::future_status::ready)
    return std::unexpected(
        std::string("device enumeration timed out (6s) — Bluetooth profile likely negotiating"));
  try {
    return result.get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("join error: ") + e.what());
  }
}

std::expected<std::vector<devices::AudioDevice>, std::string> list_devices_within(
    const shell::AppHandle&, std::function<std::vector<devices::AudioDevice>()> lister,
    std::chrono::milliseconds limit) {
  // The temporary listing is destroyed on return even after a timeout; a promise's future, unlike
  // one from std::async, does not block in its destructor.
  return DeviceListing(std::move(lister)).list(limit);
}

std::expected<std::vector<devices::AudioDevice>, std::string> rec_list_devices(
    DeviceListing& listing) {
  return listing.list(std::chrono::seconds(6));
}

void add_device_rows(std::vector<commands::Row>& t,
                     std::shared_ptr<recording_state::RecordingState> state) {
  using namespace commands;
  // The devices as the recording engine sees them, on its connection.
  auto listing = std::make_shared<DeviceListing>([state] {
    auto manager = state->manager();
    return manager ? devices::list_devices(manager->backend())
                   : std::vector<devices::AudioDevice>{};
  });
  t.push_back(waiting("rec_list_devices", [listing](shell::AppHandle& app, const Args&) -> Answer {
    auto r = rec_list_devices(*listing);
    if (!r) return std::unexpected(r.error());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& d : *r) list.push_back(d);
    return Json(list);
  }));
}

}  // namespace recording_commands
